// frenic-poll's command line: the line, the driver's settings, what to read and write, when to
// stop and how to show it. Option letters follow common serial polling tools (-a station,
// -b speed, -d data bits, -P parity, -s stop bits, -o time-out, -l poll interval, -1 once).
#ifndef FRENIC_HOST_HOST_OPTIONS_H
#define FRENIC_HOST_HOST_OPTIONS_H

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include "codes/function_codes.h"
#include "codes/option_values.h"
#include "commissioning/commissioning_options.h"
#include "cycle/poll_settings.h"
#include "metrics/bus_metrics.h"
#include "mqtt/mqtt_options.h"
#include "output/output_format.h"

namespace host {

// Everything the command line says. The cycle's part (stations, codes, writes, timing, when to
// stop, --trace, --echo) is the poller's settings record, inherited.
struct HostOptions : PollSettings {
  // The line.
  QString port;           // full path of the serial device
  bool simulate = false;  // no port: the simulator, inside this program, on a pseudo-terminal
  qint32 baud = 9600;
  int dataBits = 8;
  char parity = 'E';  // 'N', 'E' or 'O'
  int stopBits = 1;
  bool rs485 = false;  // ask the kernel for RS-485 direction control

  QString driverPath;  // empty: beside the program, then the system library path

  // Output.
  OutputFormat format = OutputFormat::Automatic;
  LogMode log = LogMode::Changes;  // --log: which values the lines, CSV and JSON carry
  bool verbose = false;  // the driver's debug messages (why a reply failed, give-ups, purges)

  // --backup, --diff, --restore in place of polling (commissioning_options.h).
  CommissioningSettings commissioning;

  // The simulator run by --simulate.
  QStringList simulatorFaults;
  quint64 simulatorSeed = 1;
  bool simulatorForbidsLink = false;  // H30 refuses frequency and run commands from the link

  MqttSettings mqtt;  // the --mqtt... options (mqtt_options.h)

  MetricsSettings metrics;  // --metrics ADDR:PORT, --metrics-values

  QString auditPath;       // --audit FILE: a JSON line appended for every write (cycle/audit_log.h)
  QString controlPath;     // --control PATH: the running line's control socket (control/)
  QString viaPath;         // --via SOCKET: ask the line's program there, in place of a port
  bool status = false;     // --status (with --via): the run so far, per station
  QString configPath;      // --config FILE: the line's configuration file (app/config_file.h)
  bool checkOnly = false;  // --check: the configuration and the files of the run are checked

  // -a was given (--via: else every station of the line).
  bool stationsGiven = false;
};

struct ParsedOptions {
  bool ok = false;
  bool help = false;
  bool version = false;
  QString error;  // what is wrong and how to put it right
  HostOptions options;
  // Where the configuration file gives each option that the command line leaves to it,
  // "FILE:LINE:COLUMN: key: ", by the option's long name: for the faults found at the start.
  QHash<QString, QString> filePlaces;
};

// Parses the arguments after the program's name.
ParsedOptions ParseOptions(const QStringList& arguments);

// Parses a station list as -a takes it: "1", "1,12", "1:5" or "1-5", "3,5:7" style, stations
// 1..31, each once. False with the reason in *error.
bool ParseStations(const QString& text, QList<qint32>* stations, QString* error);

// The --help text.
QString HelpText();

}  // namespace host

#endif  // FRENIC_HOST_HOST_OPTIONS_H
