// frenic-poll's command line: the line, the driver's settings, what to read and write, when to
// stop and how to show it. Option letters follow common serial polling tools (-a station,
// -b speed, -d data bits, -P parity, -s stop bits, -o time-out, -l poll interval, -1 once).
#ifndef FRENIC_HOST_HOST_OPTIONS_H
#define FRENIC_HOST_HOST_OPTIONS_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include "commissioning_options.h"
#include "function_codes.h"
#include "mqtt_options.h"

namespace host {

enum class OutputFormat {
  Automatic,  // a live table on a terminal, one line per change otherwise
  Table,
  Lines,
  Csv,
  Json,
};

struct HostOptions {
  // The line.
  QString port;           // full path of the serial device
  bool simulate = false;  // no port: the simulator, inside this program, on a pseudo-terminal
  qint32 baud = 9600;
  int dataBits = 8;
  char parity = 'E';  // 'N', 'E' or 'O'
  int stopBits = 1;
  bool echo = false;   // strip a 2-wire adapter's echo of each request
  bool rs485 = false;  // ask the kernel for RS-485 direction control

  // The driver and its settings record.
  QString driverPath;         // empty: beside the program, then the system library path
  QList<qint32> stations{1};  // every code is read from each; -a 1,12 or -a 1:5
  qint32 retryLimit = 2;      // failed replies repeated before a request is given up
  qint32 blockSize = 8;       // most words in one write or one-shot request
  bool packed = false;        // packed frames in place of the inverter's ASCII frames
  bool localWrites = false;   // writes stay in the driver's store (write target other than 2)

  // Timing, in milliseconds.
  int readTimeoutMs = 500;
  int writeTimeoutMs = 1000;
  int intervalMs = 0;      // a pass over the variables starts every intervalMs; 0: back to back
  int gapMs = 10;          // least pause after a reply before the next request (the devices ask 10)
  int reopenMaxMs = 2000;  // longest wait between attempts to reopen a vanished port

  // What to do.
  QList<CodeRef> variables;         // read cyclically
  QList<CodeRef> onceReads;         // read once each
  QList<WriteRequest> writes;       // written at the start
  QList<WriteRequest> finalWrites;  // written when polling stops, before the summary
  int finalTimeoutMs = 3000;        // how long the final writes are tried until confirmed

  // When to stop (all zero: on Ctrl-C only).
  bool onePass = false;
  qint64 count = 0;  // requests
  qint64 durationMs = 0;

  // Output.
  OutputFormat format = OutputFormat::Automatic;
  bool trace = false;
  bool verbose = false;  // the driver's debug messages (why a reply failed, give-ups, purges)

  // --backup, --diff, --restore in place of polling (commissioning_options.h).
  CommissioningSettings commissioning;

  // The simulator run by --simulate.
  QStringList simulatorFaults;
  quint64 simulatorSeed = 1;
  bool simulatorForbidsLink = false;  // H30 refuses frequency and run commands from the link

  MqttSettings mqtt;  // the --mqtt... options (mqtt_options.h)
};

struct ParsedOptions {
  bool ok = false;
  bool help = false;
  bool version = false;
  QString error;  // what is wrong and how to put it right
  HostOptions options;
};

// Parses the arguments after the program's name.
ParsedOptions ParseOptions(const QStringList& arguments);

// Parses a station list as -a takes it: "1", "1,12", "1:5", "32,33,36:40" style, stations
// 1..31, each once. False with the reason in *error.
bool ParseStations(const QString& text, QList<qint32>* stations, QString* error);

// The --help text.
QString HelpText();

// Parses a time: "0.5" or "0.5s" (seconds), "500ms", "2m"; a bare number is in `bareUnitMs`
// milliseconds. False for text that is not a time or is negative.
bool ParseTime(const QString& text, int bareUnitMs, qint64* milliseconds);

}  // namespace host

#endif  // FRENIC_HOST_HOST_OPTIONS_H
