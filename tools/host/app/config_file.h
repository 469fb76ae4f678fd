// A line's configuration as a file: TOML, one file per line, whose keys are frenic-poll's long
// option names, so that the file says everything the command line can and nothing else.
//
//   port = "/dev/ttyUSB0"              --port /dev/ttyUSB0
//   baud = 19200                       --baud 19200
//   stations = "1:8"                   -a 1:8
//   timeout = "0.5"                    -o 0.5
//   echo = true                        --echo           (a flag: true sets it, false leaves it)
//   write = ["S05=3000", "S06=1"]      --write S05=3000 --write S06=1   (an array repeats)
//   read = ["M09", "M11", "F07:2"]    M09 M11 F07:2    (the codes read cyclically)
//   read = ["M09@0.5s", "F00"]         M09@0.5s F00     (M09 at its period, F00 in turn)
//   [mqtt]                             a table: its keys are the options "mqtt-KEY",
//   url = "mqtt://broker"              and "url" is --mqtt itself
//   prefix = "plant/hall2/line3"       --mqtt-prefix plant/hall2/line3
//
// Reading the file checks its syntax and its shape (no nested tables, no arrays of tables, no
// key twice); what a value means is the option's business (app/host_options.h).
#ifndef FRENIC_HOST_APP_CONFIG_FILE_H
#define FRENIC_HOST_APP_CONFIG_FILE_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace host {

// Where a value is in the file, for messages.
struct ConfigPlace {
  int line = 0;
  int column = 0;
};

// One key of the file, as the option it stands for.
struct ConfigEntry {
  QString option;       // the option's long name ("baud", "mqtt-prefix"), or "read"
  QString key;          // as the file writes it ("baud", "mqtt.prefix"), for messages
  QStringList values;   // one per option given (an array gives several); none for a flag
  QList<ConfigPlace> valuePlaces;  // of each value: an array's elements each where it stands
  bool flag = false;    // a boolean: the option without a value
  bool enabled = true;  // a flag's value
  int line = 0;
  int column = 0;
};

struct ConfigFile {
  QString path;
  QList<ConfigEntry> entries;  // in the file's order
};

// The largest configuration file read; anything larger is refused before it is read.
constexpr qint64 kLargestConfigBytes = 1 << 20;

// Reads `path`. False with one message per fault in *errors, each "PATH:LINE:COLUMN: ...".
bool ReadConfigFile(const QString& path, ConfigFile* file, QStringList* errors);

// The same, from text (the path is only for the messages).
bool ParseConfigText(const QString& path, const QByteArray& text, ConfigFile* file,
                     QStringList* errors);

}  // namespace host

#endif  // FRENIC_HOST_APP_CONFIG_FILE_H
