/*
 * Turns the command line of frenic-poll, and a configuration file it may name, into one
 * HostOptions or an error text. One table of options declares the names to Qt's parser and applies
 * the texts from both sources, so a setting meets the same checks wherever it was given.
 * ParseOptions keeps a fixed order: read the file, put the code catalogues in use, apply the
 * file's settings, then the command line's, then check the result as a whole. Codes must not be
 * parsed before the catalogues are in use. Listed codes are also recorded with their place, so
 * duplicates and conflicts can be reported there.
 */
#include "app/host_options.h"

#include <QtCore/QCommandLineParser>
#include <QtCore/QCoreApplication>
#include <QtCore/QHash>
#include <QtCore/QRegularExpression>
#include <functional>

#include "app/config_file.h"
#include "app/listed_codes.h"
#include "codes/code_catalogue.h"

namespace host {
namespace {

// The line speeds ApplyBaud accepts. Its error text and HelpText spell out the same five, so a
// change here has to be made in both.
constexpr qint32 kSpeeds[] = {1200, 2400, 4800, 9600, 19200};
// One minute: the upper bound of the two reply time-outs, the gap and the wait before reopening.
// The longer waits in the option table, probe-max and final-timeout among them, carry a bound of
// their own.
constexpr qint64 kLongestTimeoutMs = 60000;

// The demo: a frequency command and FWD, the ramp of the output frequency and what follows it,
// one read of the newest error code, and the motor stopped at the end.
const char* const kDemoWrites[] = {"S05=30", "S06=FWD"};
const char* const kDemoFinalWrites[] = {"S06=STOP"};
// Used only when the user named no code to read in turn; AddDemo decides that.
const char* const kDemoVariables[] = {"M09", "M05", "M11", "M12", "M21", "M14"};
const char* const kDemoOnce[] = {"M26"};
constexpr qint64 kDemoDurationMs = 4000;

// One row of the option table. The names and takesValue declare the option to the parser; apply
// runs later, against the HostOptions being built. The long name is also the key in the
// configuration file and the key under which the option's place in that file is kept.
struct Option {
  char shortName;  // '\0' when the option has no letter
  const char* longName;
  bool takesValue;
  // Checks the text and stores it, or returns false with a message. The callers put the option's
  // name, or its place in the file, in front of that message. An option without a value is handed
  // an empty text.
  std::function<bool(HostOptions&, const QString&, QString*)> apply;
};

// Reads a whole decimal number and tests it against both bounds, which are themselves allowed.
// Blanks around it are dropped; a fraction, a text such as 0x10 or a number beyond 64 bits fails
// in toLongLong. *value is written on success only.
bool ParseInt(const QString& text, qint64 low, qint64 high, qint64* value) {
  bool ok = false;
  const qint64 parsed = text.trimmed().toLongLong(&ok, 10);
  if (!ok || parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// An option that takes a whole number in [low, high].
Option IntOption(char shortName, const char* longName, qint64 low, qint64 high, QString what,
                 std::function<void(HostOptions&, qint64)> store) {
  // The function is kept in the table and runs after this call has returned, so the bounds, the
  // wording and `store` are captured by value; references to the parameters would dangle.
  return {shortName, longName, true,
          [=](HostOptions& options, const QString& value, QString* error) {
            qint64 parsed = 0;
            if (!ParseInt(value, low, high, &parsed)) {
              *error = QStringLiteral("'%1' is not %2: give a whole number from %3 to %4")
                           .arg(value, what)
                           .arg(low)
                           .arg(high);
              return false;
            }
            // `store` sees only numbers within the bounds. The casts to int or qint32 in the table
            // rely on this: they lose nothing as long as the row's bounds fit the type.
            store(options, parsed);
            return true;
          }};
}

// An option that takes a time; a bare number is in `bareUnitMs`.
Option TimeOption(char shortName, const char* longName, int bareUnitMs, qint64 lowMs, qint64 highMs,
                  QString what, std::function<void(HostOptions&, qint64)> store) {
  return {shortName, longName, true,
          [=](HostOptions& options, const QString& value, QString* error) {
            qint64 ms = 0;
            // `ms` is compared only once ParseTime has succeeded. In the gap's row a bare number
            // is in ms and the least is 10, so 5 is refused; in the time-out's row a bare number
            // is in seconds, so 0.5 is 500 ms and passes. An interval of 0 passes because its row
            // starts at 0.
            if (!ParseTime(value, bareUnitMs, &ms) || ms < lowMs || ms > highMs) {
              *error = QStringLiteral("'%1' is not %2: give %3 to %4 ms (e.g. %5)")
                           .arg(value, what)
                           .arg(lowMs)
                           .arg(highMs)
                           .arg(bareUnitMs == 1 ? QStringLiteral("500, or 2s")
                                                : QStringLiteral("0.5, or 500ms"));
              return false;
            }
            store(options, ms);
            return true;
          }};
}

// A switch can only turn something on, and it cannot fail. There is no function for turning it
// off: a false in the configuration file simply means that this one is not called.
Option FlagOption(char shortName, const char* longName, std::function<void(HostOptions&)> set) {
  return {shortName, longName, false, [=](HostOptions& options, const QString&, QString*) {
            set(options);
            return true;
          }};
}

// Letter case does not matter here, unlike for the mode, format and log words, and the first
// letter is enough: Even, EVEN and e all store 'E'.
bool ApplyParity(HostOptions& options, const QString& value, QString* error) {
  const QString lower = value.toLower();
  if (lower == QLatin1String("none") || lower == QLatin1String("n")) {
    options.parity = 'N';
  } else if (lower == QLatin1String("even") || lower == QLatin1String("e")) {
    options.parity = 'E';
  } else if (lower == QLatin1String("odd") || lower == QLatin1String("o")) {
    options.parity = 'O';
  } else {
    *error = QStringLiteral(
                 "'%1' is not a parity: give none, even or odd (the inverter's "
                 "setting; its default is even)")
                 .arg(value);
    return false;
  }
  return true;
}

// The text is read as a number first and then looked up, so 09600 counts as 9600, while 9601 is a
// number and still refused. The wide bounds passed to ParseInt are only a coarse filter; the table
// decides. Both kinds of failure fall through to the one message.
bool ApplyBaud(HostOptions& options, const QString& value, QString* error) {
  qint64 speed = 0;
  if (ParseInt(value, 1, 10000000, &speed)) {
    for (qint32 known : kSpeeds) {
      if (speed == known) {
        options.baud = known;
        return true;
      }
    }
  }
  *error = QStringLiteral(
               "'%1' is not a speed of these inverters: give 1200, 2400, 4800, 9600 "
               "or 19200 (the inverter's own setting)")
               .arg(value);
  return false;
}

// Both words store a value, so --mode ascii on the command line can undo a packed mode set by the
// configuration file. A plain switch could not do that.
bool ApplyMode(HostOptions& options, const QString& value, QString* error) {
  if (value == QLatin1String("ascii")) {
    options.packed = false;
  } else if (value == QLatin1String("packed")) {
    options.packed = true;
  } else {
    *error = QStringLiteral(
                 "'%1' is not a mode: give ascii (the inverter's own frames) or "
                 "packed")
                 .arg(value);
    return false;
  }
  return true;
}

// The words match in lower case only, and an unknown word leaves the format as it was. A new
// format needs its branch here and its name in the message and in HelpText.
bool ApplyFormat(HostOptions& options, const QString& value, QString* error) {
  if (value == QLatin1String("table")) {
    options.format = OutputFormat::Table;
  } else if (value == QLatin1String("lines")) {
    options.format = OutputFormat::Lines;
  } else if (value == QLatin1String("csv")) {
    options.format = OutputFormat::Csv;
  } else if (value == QLatin1String("json")) {
    options.format = OutputFormat::Json;
  } else {
    *error =
        QStringLiteral("'%1' is not an output format: give table, lines, csv or json").arg(value);
    return false;
  }
  return true;
}

bool ApplyLog(HostOptions& options, const QString& value, QString* error) {
  if (value == QLatin1String("changes")) {
    options.log = LogMode::Changes;
  } else if (value == QLatin1String("every")) {
    options.log = LogMode::Every;
  } else {
    *error = QStringLiteral(
                 "'%1' is not a log mode: give changes (a value when it changes, the default) "
                 "or every (every value read, at every poll)")
                 .arg(value);
    return false;
  }
  return true;
}

// Builds the function of a repeatable option whose value is one code. The list is named by a
// pointer to member because the HostOptions to fill is known only when the function runs. Codes
// are appended in the order given, so ParseOptions has to clear the file's list before the command
// line adds to it.
std::function<bool(HostOptions&, const QString&, QString*)> CodeListAppender(
    QList<CodeRef> HostOptions::*list) {
  return [list](HostOptions& options, const QString& value, QString* error) {
    CodeRef code;
    // Both tests come before the append, the form of the code first and then the catalogue. A
    // refused value leaves the list as it was, and after a success the new code is the last
    // element, which NoteListed depends on.
    if (!ParseCode(value, &code, error) || !CheckKnownCode(code, value, error)) return false;
    (options.*list).append(code);
    return true;
  };
}

// A code to read over and over: "M09" into the read list, "M09@0.5s" and "12:M09@1s" at their
// period; noted in `listed` with where it was given.
bool AppendReadCode(HostOptions& options, const QString& value, const QString& where,
                    const QString& key, ListedCodes* listed, QString* error) {
  ReadCode read;
  if (!ParseReadCode(value, &read, error) || !CheckKnownCode(read.code, value, error)) {
    return false;
  }
  if (read.periodMs > 0) {
    options.periodicReads.append(read);
  } else {
    options.variables.append(read.code);
  }
  // One record for both kinds, in the order given. ParseOptions searches these records for
  // duplicates and for stations that are not polled, and Contradiction takes the first periodic
  // one to name its place. A code added to a list without a record here would escape those checks.
  listed->reads.append({read.code, read.station, read.periodMs > 0, value, where, key});
  return true;
}

// Notes the codes an option just applied put into a list that must hold each code once.
void NoteListed(const QString& option, const QString& value, const HostOptions& options,
                const QString& where, const QString& key, ListedCodes* listed) {
  // The option has just been applied and has appended one code, so last() is the code of this
  // value. Called before apply, or after a refusal, this would note the wrong code or read from an
  // empty list. The 0 and false fill the station and period fields, which these lists do not
  // carry.
  if (option == QLatin1String("once")) {
    listed->onces.append({options.onceReads.last(), 0, false, value, where, key});
  } else if (option == QLatin1String("mqtt-allow-write")) {
    // The list replaces the one before, code for code as ParseAllowList takes them.
    const QStringList parts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
    listed->allowedWrites.clear();
    // Pairs the parsed codes with the texts they came from by position. Both sizes bound the loop,
    // so a difference in count drops the tail instead of reading past the shorter list. From "S05,
    // S06" the second text is noted as S06, without its blank.
    for (qsizetype i = 0; i < options.mqtt.allowedWrites.size() && i < parts.size(); ++i) {
      listed->allowedWrites.append(
          {options.mqtt.allowedWrites.at(i), 0, false, parts.at(i).trimmed(), where, key});
    }
  }
}

// "S05=30" for every station polled, "12:S05=30" for station 12 alone.
std::function<bool(HostOptions&, const QString&, QString*)> WriteListAppender(
    QList<WriteRequest> HostOptions::*list) {
  return [list](HostOptions& options, const QString& value, QString* error) {
    WriteRequest write;
    QString text = value;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    // A station prefix is text that starts with a digit and ends at a colon standing before the
    // equals sign. In 12:S05=30 the colon is at 2 and the equals sign at 6, so station 12 is split
    // off and S05=30 remains. In S05=raw:4660 the colon at 7 comes after the equals sign at 3 and
    // belongs to the value. A colon above 0 also means that at(0) exists.
    if (colon > 0 && (equals < 0 || colon < equals) && text.at(0).isDigit()) {
      qint64 station = 0;
      // The same bounds as in ParseStations. A prefix such as 32 or 1x is refused before the write
      // itself is looked at, so the message speaks of the station and not of the value.
      if (!ParseInt(text.left(colon), 1, 31, &station)) {
        *error = QStringLiteral("'%1' is not a station number: give 1 to 31, as in 12:S05=30")
                     .arg(text.left(colon));
        return false;
      }
      write.station = static_cast<qint32>(station);
      text = text.mid(colon + 1);
    }
    if (!ParseWrite(text, &write, error)) {
      // A code that is none of the catalogue's is the fault to name, before its values.
      CodeRef code;
      QString unused;
      // Cuts out the code in front of the equals sign. Text without an equals sign has no code to
      // look up and keeps ParseWrite's message. ParseCode's own complaint goes to `unused`, so
      // that it does not overwrite that message either.
      const qsizetype codeEnd = text.indexOf(QLatin1Char('='));
      if (codeEnd > 0 && ParseCode(text.left(codeEnd), &code, &unused)) {
        // The result is not needed, as the write is refused either way; the call is made for the
        // message it can put in place of ParseWrite's.
        CheckKnownCode(code, value, error);
      }
      return false;
    }
    // A write that parses still has to name a known code. The append comes last, so a refused
    // write leaves the list unchanged.
    if (!CheckKnownCode(write.code, value, error)) return false;
    (options.*list).append(write);
    return true;
  };
}

// The rows of an outlet whose options are declared in its own file: long names only, each taken
// by the outlet's function into its settings.
template <typename Row, typename Settings>
void AppendOutletOptions(QList<Option>* options, const QList<Row>& rows,
                         Settings HostOptions::*settings,
                         bool (*apply)(const QString&, const QString&, Settings*, QString*)) {
  for (const Row& row : rows) {
    // The function keeps its own copy of the name, but the Option keeps the bare pointer. The
    // characters behind row.name must therefore outlive the table, as those of a string literal
    // do.
    const QString name = QString::fromLatin1(row.name);
    // A null valueName marks a switch. One function serves the outlet's rows and tells them apart
    // by the name passed to it; the pointer to member hands it that outlet's settings alone, not
    // the rest of HostOptions.
    options->append({'\0', row.name, row.valueName != nullptr,
                     [name, settings, apply](HostOptions& o, const QString& v, QString* error) {
                       return apply(name, v, &(o.*settings), error);
                     }});
  }
}

// Every option of frenic-poll, declared once: the parser is made from this list, and each
// option's setting is applied in the order given on the command line. Letters follow common serial
// polling tools' where both have the option, and mean nothing else; an outlet of its own (a
// gateway, a parameter file) adds its rows here and its fields to HostOptions.
QList<Option> AllOptions(bool* help, bool* version, bool* demo) {
  // A name may stand in one row only, the outlets' rows included: ParseOptions indexes the list by
  // name, and a later row would take over an earlier one's entry. The rows for help, version and
  // demo write through the caller's pointers, so those three variables must live as long as the
  // list is in use.
  QList<Option> options = {
      {'p', "port", true,
       [](HostOptions& o, const QString& v, QString*) {
         // Stored unchecked. An empty text counts as no port in ParseOptions and in the checks on
         // the whole run.
         o.port = v;
         return true;
       }},
      FlagOption('\0', "simulate", [](HostOptions& o) { o.simulate = true; }),
      {'b', "baud", true, ApplyBaud},
      IntOption('d', "data-bits", 7, 8, QStringLiteral("a number of data bits (7 or 8)"),
                [](HostOptions& o, qint64 v) { o.dataBits = static_cast<int>(v); }),
      {'P', "parity", true, ApplyParity},
      IntOption('s', "stop-bits", 1, 2, QStringLiteral("a number of stop bits (1 or 2)"),
                [](HostOptions& o, qint64 v) { o.stopBits = static_cast<int>(v); }),
      FlagOption('\0', "echo", [](HostOptions& o) { o.echo = true; }),
      FlagOption('R', "rs485", [](HostOptions& o) { o.rs485 = true; }),
      {'\0', "driver", true,
       [](HostOptions& o, const QString& v, QString*) {
         o.driverPath = v;
         return true;
       }},
      {'a', "station", true,
       [](HostOptions& o, const QString& v, QString* error) {
         // Records that a list was given at all. The stations alone cannot tell: -a 1 yields the
         // same list as the default of station 1.
         o.stationsGiven = true;
         return ParseStations(v, &o.stations, error);
       }},
      IntOption('\0', "retries", 0, 100, QStringLiteral("a retry limit"),
                [](HostOptions& o, qint64 v) { o.retryLimit = static_cast<qint32>(v); }),
      IntOption('\0', "block-size", 1, 1000, QStringLiteral("a block size in words"),
                [](HostOptions& o, qint64 v) { o.blockSize = static_cast<qint32>(v); }),
      {'m', "mode", true, ApplyMode},
      FlagOption('\0', "local-writes", [](HostOptions& o) { o.localWrites = true; }),
      TimeOption('o', "timeout", 1000, 1, kLongestTimeoutMs, QStringLiteral("a reply time-out"),
                 [](HostOptions& o, qint64 v) { o.readTimeoutMs = static_cast<int>(v); }),
      TimeOption('\0', "write-timeout", 1000, 1, kLongestTimeoutMs,
                 QStringLiteral("a write reply time-out"),
                 [](HostOptions& o, qint64 v) { o.writeTimeoutMs = static_cast<int>(v); }),
      TimeOption('l', "interval", 1, 0, 3600000, QStringLiteral("a poll interval"),
                 [](HostOptions& o, qint64 v) { o.intervalMs = static_cast<int>(v); }),
      TimeOption('\0', "gap", 1, 10, kLongestTimeoutMs,
                 QStringLiteral("a pause between requests (the inverters need at least 10 ms)"),
                 [](HostOptions& o, qint64 v) { o.gapMs = static_cast<int>(v); }),
      TimeOption('\0', "reopen-max", 1, 10, kLongestTimeoutMs,
                 QStringLiteral("a longest wait between reopening attempts"),
                 [](HostOptions& o, qint64 v) { o.reopenMaxMs = static_cast<int>(v); }),
      TimeOption('\0', "probe-max", 1000, 1000, 3600000,
                 QStringLiteral("a longest wait between probes of a station that does not answer"),
                 [](HostOptions& o, qint64 v) { o.probeMaxMs = static_cast<int>(v); }),
      {'\0', "once", true, CodeListAppender(&HostOptions::onceReads)},
      {'w', "write", true, WriteListAppender(&HostOptions::writes)},
      {'\0', "final-write", true, WriteListAppender(&HostOptions::finalWrites)},
      // Read before every other option (UseCodesOf), so that the writes are read by it.
      {'\0', "codes", true, [](HostOptions&, const QString&, QString*) { return true; }},
      TimeOption('\0', "final-timeout", 1000, 1, 3600000,
                 QStringLiteral("a time for the final writes to be confirmed"),
                 [](HostOptions& o, qint64 v) { o.finalTimeoutMs = static_cast<int>(v); }),
      FlagOption('1', "one-pass", [](HostOptions& o) { o.onePass = true; }),
      IntOption('\0', "count", 1, 1000000000000LL, QStringLiteral("a number of requests"),
                [](HostOptions& o, qint64 v) { o.count = v; }),
      TimeOption('\0', "duration", 1000, 1, 1000LL * 3600 * 24 * 365, QStringLiteral("a duration"),
                 [](HostOptions& o, qint64 v) { o.durationMs = v; }),
      {'f', "format", true, ApplyFormat},
      {'\0', "log", true, ApplyLog},
      FlagOption('\0', "trace", [](HostOptions& o) { o.trace = true; }),
      FlagOption('v', "verbose", [](HostOptions& o) { o.verbose = true; }),
      {'\0', "sim-fault", true,
       [](HostOptions& o, const QString& v, QString*) {
         // Repeatable, and kept in the order given. The text is not examined here; Contradiction
         // only sees to it that faults come together with the simulator.
         o.simulatorFaults.append(v);
         return true;
       }},
      IntOption('\0', "sim-seed", 0, 0x7FFFFFFFFFFFFFFFLL, QStringLiteral("a seed"),
                [](HostOptions& o, qint64 v) { o.simulatorSeed = static_cast<quint64>(v); }),
      FlagOption('\0', "sim-no-link", [](HostOptions& o) { o.simulatorForbidsLink = true; }),
      FlagOption('\0', "demo", [demo](HostOptions&) { *demo = true; }),
      {'\0', "metrics", true,
       [](HostOptions& o, const QString& v, QString* error) {
         return ParseMetricsAddress(v, &o.metrics, error);
       }},
      FlagOption('\0', "metrics-values", [](HostOptions& o) { o.metrics.values = true; }),
      {'\0', "audit", true,
       [](HostOptions& o, const QString& v, QString* error) {
         if (v.isEmpty()) {
           *error = QStringLiteral("--audit: give the file to append each write's record to");
           return false;
         }
         o.auditPath = v;
         return true;
       }},
      {'\0', "control", true,
       [](HostOptions& o, const QString& v, QString* error) {
         if (v.isEmpty()) {
           *error = QStringLiteral("--control: give the path of the line's control socket");
           return false;
         }
         o.controlPath = v;
         return true;
       }},
      {'\0', "via", true,
       [](HostOptions& o, const QString& v, QString* error) {
         // Contradiction takes an empty viaPath to mean that --via was not given and would go on
         // to ask for a port. Refusing the empty path here gives the user the message that fits.
         if (v.isEmpty()) {
           *error = QStringLiteral("--via: give the control socket of the running line");
           return false;
         }
         o.viaPath = v;
         return true;
       }},
      FlagOption('\0', "status", [](HostOptions& o) { o.status = true; }),
      // Read before the rest (ParseOptions); the options beside it override the file's.
      {'\0', "config", true,
       [](HostOptions& o, const QString& v, QString*) {
         // By the time this runs ParseOptions has already read the file; the path is only kept in
         // the options. When --config is given twice the last one counts in both places, since
         // parser.value returns the last value and this overwrites the first.
         o.configPath = v;
         return true;
       }},
      FlagOption('\0', "check", [](HostOptions& o) { o.checkOnly = true; }),
      FlagOption('h', "help", [help](HostOptions&) { *help = true; }),
      FlagOption('V', "version", [version](HostOptions&) { *version = true; }),
  };
  // --backup, --diff, --restore, --force, --dry-run: commissioning_options.h.
  AppendOutletOptions(&options, CommissioningOptions(), &HostOptions::commissioning,
                      ApplyCommissioningOption);
  // --mqtt, --mqtt-...: mqtt_options.h.
  AppendOutletOptions(&options, MqttOptions(), &HostOptions::mqtt, ApplyMqttOption);
  // The order of the rows has no effect on parsing: settings are applied in the order the user
  // gave them, not in table order.
  return options;
}

// A slash anywhere is the whole test. /dev/ttyUSB0 passes; ttyUSB0 does not and is parsed as a
// code. Function codes are a letter and a number, so they do not collide with it.
bool LooksLikeAPath(const QString& text) { return text.contains(QLatin1Char('/')); }

// The catalogue of codes the run reads values by: the installed one (or the built-in one), and
// each --codes file on it in turn. False with the file, line and field in *error.
bool UseCodesOf(const QStringList& files, QString* error) {
  QString warning;
  CodeCatalogue catalogue = InstalledCodes(
      QCoreApplication::instance() != nullptr ? QCoreApplication::applicationDirPath() : QString(),
      &warning);
  // Trouble with the installed catalogue is a warning, and parsing goes on with what
  // InstalledCodes returned. Trouble with a file the user named ends it, in the loop below.
  if (!warning.isEmpty()) qWarning("frenic-poll: %s", qPrintable(warning));
  for (const QString& file : files) {
    // The files are laid on one catalogue in the order given, so a later file builds on the
    // earlier ones. The message gets its option name here because it does not pass through the
    // code that prefixes the messages of the option functions.
    if (!catalogue.AddFile(file, error)) {
      *error = QStringLiteral("--codes: ") + *error;
      return false;
    }
  }
  // Reached only when the last file is in, so a refused file never puts a half-built catalogue in
  // use.
  UseCodes(catalogue);
  return true;
}

// Merges the demonstration into what the user gave. Its writes and its single read are added to
// the user's; its final writes, codes and run time are filled in only where there are none. It has
// to run after the command line is applied, or it could not tell what was given, and before
// Contradiction, which would otherwise miss the simulator and ask for a port.
void AddDemo(HostOptions& options) {
  options.simulate = true;
  QString unused;
  for (const char* text : kDemoWrites) {
    WriteRequest write;
    ParseWrite(QString::fromLatin1(text), &write, &unused);
    options.writes.append(write);
  }
  if (options.finalWrites.isEmpty()) {
    for (const char* text : kDemoFinalWrites) {
      WriteRequest write;
      ParseWrite(QString::fromLatin1(text), &write, &unused);
      options.finalWrites.append(write);
    }
  }
  if (options.variables.isEmpty()) {
    for (const char* text : kDemoVariables) {
      CodeRef code;
      ParseCode(QString::fromLatin1(text), &code, &unused);
      options.variables.append(code);
    }
  }
  for (const char* text : kDemoOnce) {
    CodeRef code;
    ParseCode(QString::fromLatin1(text), &code, &unused);
    options.onceReads.append(code);
  }
  // Without a limit the demo would run until it is interrupted. Any of the three ways to stop is
  // enough: --demo --count 20 gets no run time of 4000 ms. A 0 means not given, because the rows
  // of both options start at 1.
  if (options.durationMs == 0 && options.count == 0 && !options.onePass) {
    options.durationMs = kDemoDurationMs;
  }
}

// Settings that cannot go together, and a run with nothing to do. `placeOf` gives the first of
// the options named that the configuration file set, as "FILE:LINE:COLUMN: key: ", or nothing;
// `reads` are the codes read over and over, with where each was given.
// --via asks the running line's program: no port of its own, and only what that program does
// for others (a backup, diff or restore, writes, one read of codes, its status).
QString ViaContradiction(const HostOptions& options, bool demo) {
  if (demo || options.simulate || !options.port.isEmpty()) {
    return QStringLiteral(
        "--via asks the program that holds the line: leave out the port, --simulate and --demo");
  }
  // These settings belong to a program that polls for itself. An interval of 0 passes, as it asks
  // for no pacing.
  if (!options.finalWrites.isEmpty() || !options.periodicReads.isEmpty() ||
      !options.onceReads.isEmpty() || options.count > 0 || options.durationMs > 0 ||
      options.intervalMs > 0) {
    return QStringLiteral(
        "--via takes --backup, --diff, --restore, --write, -1 CODES and --status: the running "
        "line keeps its own final writes, periods and timing");
  }
  // Codes in turn are read over and over unless --one-pass is set, and only a single read can be
  // asked of the running line.
  if (!options.variables.isEmpty() && !options.onePass) {
    return QStringLiteral(
        "--via reads codes once: give -1 with them (frenic-poll --via SOCKET "
        "-1 M09)");
  }
  // Codes still present here come with --one-pass, by the test above. --one-pass without a code
  // asks for nothing and does not count, so it ends in the message below.
  const bool asked = options.status || !options.writes.isEmpty() || !options.variables.isEmpty() ||
                     options.commissioning.action != CommissioningAction::None;
  if (!asked) {
    return QStringLiteral(
        "--via: nothing asked: give --status, --backup FILE, --diff FILE, "
        "--restore FILE, --write CODE=V or -1 CODES");
  }
  // The second argument tells whether reads or writes are asked for as well. The final, periodic
  // and single-read lists need no mention, having been refused above.
  const QString commissioning = CommissioningContradiction(
      options.commissioning, !options.writes.isEmpty() || !options.variables.isEmpty());
  if (!commissioning.isEmpty()) return commissioning;
  // Something is asked for by now; this keeps a status request from sharing the run with any of
  // the other kinds.
  if (options.status && (!options.writes.isEmpty() || !options.variables.isEmpty() ||
                         options.commissioning.action != CommissioningAction::None)) {
    return QStringLiteral("--status goes alone with --via");
  }
  return QString();
}

// Returns the first conflict found, or an empty string, which ParseOptions takes as success. The
// order matters: it decides which message the user sees when several apply, and later tests build
// on what the earlier ones have ruled out.
QString Contradiction(const HostOptions& options, bool demo,
                      const std::function<QString(std::initializer_list<const char*>)>& placeOf,
                      const QList<ListedCode>& reads) {
  // Has to come before the --simulate test. AddDemo has already switched simulate on, so a demo
  // with a port would otherwise be told about an option the user may never have given.
  if (demo && !options.port.isEmpty()) {
    return QStringLiteral(
        "--demo runs on the simulator only, because it starts the motor: "
        "leave out --port, or give the writes yourself");
  }
  if (options.simulate && !options.port.isEmpty()) {
    // placeOf yields nothing for what the command line set, since ParseOptions removes those names
    // from the places; the message then stands without a prefix.
    return placeOf({"simulate", "port"}) +
           QStringLiteral(
               "--simulate starts a simulated inverter in place of a port: give "
               "either --port PATH or --simulate");
  }
  // ViaContradiction takes over completely. The tests that follow would demand a port, which a run
  // through another program's socket must not have.
  if (!options.viaPath.isEmpty()) return ViaContradiction(options, demo);
  if (options.status) {
    return QStringLiteral(
        "--status asks a running line: give --via SOCKET (e.g. --via "
        "/run/frenic/line1/control)");
  }
  // Past this test the run has either a port or the simulator, and not both, so !simulate below
  // means a real serial line.
  if (!options.simulate && options.port.isEmpty()) {
    return QStringLiteral(
        "no line to poll: give the serial device first or with -p PATH (e.g. "
        "frenic-poll /dev/ttyUSB0 M09), or --simulate to try it on a simulated inverter");
  }
  if (!options.simulate && (!options.simulatorFaults.isEmpty() || options.simulatorForbidsLink)) {
    return placeOf({"sim-fault", "sim-no-link"}) +
           QStringLiteral(
               "--sim-fault and --sim-no-link set up the simulator: use them with "
               "--simulate");
  }
  // The first code at a period, where it was given.
  QString periodic;
  for (const ListedCode& read : reads) {
    if (!read.periodic) continue;
    periodic = read.Place() + QStringLiteral(": '") + read.text + QLatin1Char('\'');
    break;
  }
  if (periodic.isEmpty() && !options.periodicReads.isEmpty()) {
    periodic = ReadCodeText(options.periodicReads.first());
  }
  // An interval of 0 goes with periods: passes that run back to back do not hold anything back.
  if (options.intervalMs > 0 && !options.periodicReads.isEmpty()) {
    return QStringLiteral(
               "%1: -l paces the passes over the codes in turn, and would hold back the codes "
               "at their periods between passes: give every code its period (F00@5s) in place "
               "of -l")
        .arg(periodic);
  }
  if (options.onePass && !options.periodicReads.isEmpty()) {
    return QStringLiteral(
               "%1: --one-pass reads every code once, so a period means nothing there: leave "
               "out the period or --one-pass")
        .arg(periodic);
  }
  // Any list that puts a request on the line counts, the final writes included. A commissioning
  // action is weighed against this first; only a run with neither is told that there is nothing to
  // poll.
  const bool polling = !options.variables.isEmpty() || !options.periodicReads.isEmpty() ||
                       !options.onceReads.isEmpty() || !options.writes.isEmpty() ||
                       !options.finalWrites.isEmpty();
  const QString commissioning = CommissioningContradiction(options.commissioning, polling);
  if (!commissioning.isEmpty()) {
    return placeOf({"backup", "diff", "restore", "force", "dry-run", "single-read"}) +
           commissioning;
  }
  if (!polling && options.commissioning.action == CommissioningAction::None) {
    return QStringLiteral(
        "nothing to poll: name function codes (e.g. M09 M11 F07:2), or give "
        "--once CODE or --write CODE=VALUE");
  }
  return QString();
}

}  // namespace

// Reads a list such as 1,12 or 1:5 and keeps the order given. The result is built aside and handed
// over only when the whole text is good, so a refusal leaves *stations alone. It replaces the list
// instead of adding to it, which is why ParseOptions need not clear the file's stations before the
// command line's are applied.
bool ParseStations(const QString& text, QList<qint32>* stations, QString* error) {
  QList<qint32> parsed;
  const auto refuse = [&](const QString& part) {
    *error = QStringLiteral(
                 "'%1' is not a station number: give stations 1 to 31, as a list and ranges "
                 "(-a 1,12 or -a 1:5 or -a 1-5), each once")
                 .arg(part);
    return false;
  };
  for (const QString& part : text.split(QLatin1Char(','))) {
    // 1:5 or 1-5, as frenic-sim -a takes it too.
    const QStringList ends = part.split(QRegularExpression(QStringLiteral("[:-]")));
    qint64 first = 0;
    qint64 last = 0;
    // A single number splits into one part, so first and last are the same text and give one
    // station. 5:1 is refused because it runs backwards, 1:3:5 because it has three parts. An
    // empty part, as in 1,,2 or from an empty text, fails in ParseInt, and so does -1, which
    // splits into nothing and 1.
    if (ends.size() > 2 || !ParseInt(ends.first(), 1, 31, &first) ||
        !ParseInt(ends.last(), 1, 31, &last) || last < first) {
      return refuse(part);
    }
    for (qint64 station = first; station <= last; ++station) {
      // Catches duplicates within the text across its parts: 1:3,3 is refused, naming station 3.
      // With the bounds of 1 to 31 this also limits the list to 31 entries.
      if (parsed.contains(static_cast<qint32>(station))) return refuse(QString::number(station));
      parsed.append(static_cast<qint32>(station));
    }
  }
  *stations = parsed;
  return true;
}

// The file's keys as options: each value applied as the command line would apply it, every
// fault with the file, line and key (a value of a list where it stands in the list). Each
// option's place goes into `places`, each code of a list that holds a code once into `listed`.
static void ApplyConfigFile(const ConfigFile& file, const QHash<QString, const Option*>& byName,
                            HostOptions& parsed, QHash<QString, QString>* places,
                            ListedCodes* listed, QStringList* errors) {
  // Options that the table knows but the file may not set. A config key, for one, would have no
  // effect, because ParseOptions looks for the file's path on the command line alone.
  static const QStringList kNotInAFile = {QStringLiteral("config"), QStringLiteral("check"),
                                          QStringLiteral("help"), QStringLiteral("version"),
                                          QStringLiteral("demo")};
  const auto placeText = [&file](int line, int column) {
    return QStringLiteral("%1:%2:%3").arg(file.path).arg(line).arg(column);
  };
  for (const ConfigEntry& entry : file.entries) {
    const QString where = placeText(entry.line, entry.column) + QStringLiteral(": ") + entry.key;
    // Recorded before the value is checked, under the option's name, for conflicts that show up
    // only later. If a key occurs again, its latest place replaces the earlier one.
    places->insert(entry.option, where + QStringLiteral(": "));
    // Where the value at `index` stands.
    const auto valueWhere = [&](qsizetype index) {
      // A value without a place of its own falls back on the place of its entry.
      const ConfigPlace place = entry.valuePlaces.value(index, {entry.line, entry.column});
      return placeText(place.line, place.column);
    };
    // Codes are bare arguments on the command line, so "read" has no row in the table and is
    // handled before the lookup. A faulty code does not end the loop: the faults of the whole list
    // are collected and shown together.
    if (entry.option == QLatin1String("read")) {
      if (entry.flag) {
        *errors << where + QStringLiteral(
                               ": give the codes to read as a list, e.g. [\"M09\", \"M11\"]");
        continue;
      }
      for (qsizetype index = 0; index < entry.values.size(); ++index) {
        QString error;
        if (!AppendReadCode(parsed, entry.values.at(index), valueWhere(index), entry.key, listed,
                            &error)) {
          *errors << valueWhere(index) + QStringLiteral(": ") + entry.key + QStringLiteral(": ") +
                         error;
        }
      }
      continue;
    }
    // byName holds the letters too. The size test keeps them out of the file: baud is a key, b is
    // not.
    const Option* option = entry.option.size() > 1 ? byName.value(entry.option) : nullptr;
    if (option == nullptr || kNotInAFile.contains(entry.option)) {
      *errors << where + (option == nullptr
                              ? QStringLiteral(": no such setting (the keys are frenic-poll's "
                                               "long option names, and \"read\")")
                              : QStringLiteral(": given on the command line only"));
      continue;
    }
    // A switch needs true or false and any other option needs a value; this one comparison catches
    // both mix-ups.
    if (entry.flag != !option->takesValue) {
      *errors << where + (option->takesValue ? QStringLiteral(": give a value, not true or false")
                                             : QStringLiteral(": a switch: give true or false"));
      continue;
    }
    if (entry.flag) {
      QString error;
      // A false is accepted and changes nothing, so the setting keeps the value it had before.
      if (entry.enabled && !option->apply(parsed, QString(), &error)) {
        *errors << where + QStringLiteral(": ") + error;
      }
      continue;
    }
    // An option whose one value is a list separated by commas takes a list of the file as that
    // value: applied element by element, each would replace the one before.
    static const QStringList kCommaLists = {QStringLiteral("station"),
                                            QStringLiteral("mqtt-allow-write")};
    // A list of 1 and 12 for station becomes the one value 1,12, so ParseStations sees it whole
    // and can find a duplicate in it. Lists such as write stay apart and are applied one by one,
    // since their option appends. A joined value has index 0, so its faults are reported at the
    // place of the first element.
    const QStringList values = kCommaLists.contains(entry.option) && entry.values.size() > 1
                                   ? QStringList{entry.values.join(QLatin1Char(','))}
                                   : entry.values;
    for (qsizetype index = 0; index < values.size(); ++index) {
      const QString& value = values.at(index);
      QString error;
      if (!option->apply(parsed, value, &error)) {
        *errors << valueWhere(index) + QStringLiteral(": ") + entry.key + QStringLiteral(": ") +
                       error;
        continue;
      }
      NoteListed(entry.option, value, parsed, valueWhere(index), entry.key, listed);
    }
  }
}

// `arguments` come without the program's name. The first stage that fails puts its text into
// result.error and returns. result.ok is set to true only for help and version, or at the end when
// Contradiction finds nothing.
ParsedOptions ParseOptions(const QStringList& arguments) {
  ParsedOptions result;
  bool help = false;
  bool version = false;
  bool demo = false;
  // Has to stay alive and unchanged until the function returns: byName and the count of values
  // taken both point at its elements.
  const QList<Option> options = AllOptions(&help, &version, &demo);
  HostOptions& parsed = result.options;

  QCommandLineParser parser;
  // Letters may be run together, so -vR means -v -R. A long name therefore needs two dashes; after
  // one dash it would be read letter by letter.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  QHash<QString, const Option*> byName;
  for (const Option& option : options) {
    QStringList names;
    if (option.shortName != '\0') names << QString(QLatin1Char(option.shortName));
    names << QLatin1String(option.longName);
    QCommandLineOption declared(names);
    if (option.takesValue) declared.setValueName(QStringLiteral("value"));
    parser.addOption(declared);
    // The letter and the long name lead to the same row. The steps below depend on this, because
    // the parser reports names in the form the user typed.
    for (const QString& name : names) byName.insert(name, &option);
  }
  // parse takes the first element for the program's name and skips it, so one is put in front.
  // Unlike process, it returns on a fault instead of ending the program, which leaves the
  // reporting to the caller.
  if (!parser.parse(QStringList{QStringLiteral("frenic-poll")} + arguments)) {
    result.error = parser.errorText() + QStringLiteral(" See frenic-poll --help.");
    return result;
  }

  // A configuration file first: the options beside it are applied after it, so that they win,
  // and a list given beside it replaces the file's.
  ConfigFile file;
  if (parser.isSet(QStringLiteral("config"))) {
    QStringList errors;
    if (!ReadConfigFile(parser.value(QStringLiteral("config")), &file, &errors)) {
      result.error = errors.join(QLatin1Char('\n'));
      return result;
    }
  }
  // The catalogues first, the file's and then the command line's: every value is read by them.
  QStringList catalogues;
  // Picks the catalogue files out before any other key is applied, so a write that stands above
  // the codes key in the file is still read by the new catalogue.
  for (const ConfigEntry& entry : file.entries) {
    if (entry.option == QLatin1String("codes")) catalogues << entry.values;
  }
  // Called even when no --codes is given, because this is also what puts the installed catalogue
  // in use.
  if (!UseCodesOf(catalogues + parser.values(QStringLiteral("codes")), &result.error)) {
    return result;
  }
  QHash<QString, QString> filePlaces;  // of each option the file gives, by its long name
  ListedCodes listed;
  if (parser.isSet(QStringLiteral("config"))) {
    QStringList errors;
    ApplyConfigFile(file, byName, parsed, &filePlaces, &listed, &errors);
    // The file's faults are reported together, one to a line, before anything from the command
    // line is applied on top.
    if (!errors.isEmpty()) {
      result.error = errors.join(QLatin1Char('\n'));
      return result;
    }
    const QStringList given = parser.optionNames();
    const auto replaced = [&given](std::initializer_list<const char*> names) {
      for (const char* name : names) {
        if (given.contains(QLatin1String(name))) return true;
      }
      return false;
    };
    // Only options that append need clearing; those that assign replace the file's value when they
    // are applied later. With S05=30 in the file and -w S05=40 beside it, only the 40 is written.
    // The names come as typed, so the letter has to be asked for as well.
    if (replaced({"write", "w"})) parsed.writes.clear();
    if (replaced({"final-write"})) parsed.finalWrites.clear();
    // The records go with the list. If they stayed, a code given both in the file and beside it
    // would be reported as listed twice, although the file's entry is gone.
    if (replaced({"once"})) {
      parsed.onceReads.clear();
      listed.onces.clear();
    }
    if (replaced({"sim-fault"})) parsed.simulatorFaults.clear();
    if (!parser.positionalArguments().isEmpty()) {
      parsed.variables.clear();
      parsed.periodicReads.clear();
      listed.reads.clear();
    }
    // What the command line gives is no longer the file's.
    for (const QString& name : given) {
      // filePlaces is keyed by long names, so a letter is turned into its row first. With the
      // place removed, a later conflict is not blamed on the file for something the command line
      // set.
      if (const Option* option = byName.value(name))
        filePlaces.remove(QLatin1String(option->longName));
    }
  }

  // In the order given, so that a later setting wins and lists keep their order.
  QHash<const Option*, int> taken;
  for (const QString& name : parser.optionNames()) {
    const Option* option = byName.value(name);
    if (option == nullptr) continue;
    QString value;
    if (option->takesValue) {
      // optionNames lists an option once for each time it was given, and values returns its texts
      // whichever form was typed. The count pairs the two: for -w S05=30 --write S06=FWD the first
      // round takes text 0 and the second text 1. It is kept by row and not by name, so that both
      // forms share one count.
      const QStringList values = parser.values(QLatin1String(option->longName));
      value = values.value(taken[option]++);
    }
    if (!option->apply(parsed, value, &result.error)) {
      const QString shown =
          name.size() == 1 ? QStringLiteral("-") + name : QStringLiteral("--") + name;
      result.error = shown + QStringLiteral(": ") + result.error;
      return result;
    }
    NoteListed(QLatin1String(option->longName), value, parsed,
               QStringLiteral("--") + QLatin1String(option->longName), QString(), &listed);
  }

  QStringList positional = parser.positionalArguments();
  // A first argument that names a device is the port, as common serial polling tools take it.
  if (!positional.isEmpty() && LooksLikeAPath(positional.first())) {
    if (!parsed.port.isEmpty()) {
      result.error = QStringLiteral("two ports: '%1' and -p %2; give one")
                         .arg(positional.first(), parsed.port);
      return result;
    }
    // Taken out of the list, so that what remains are codes and the first code after the device is
    // called code 1 in the messages.
    parsed.port = positional.takeFirst();
  }
  for (qsizetype index = 0; index < positional.size(); ++index) {
    const QString& argument = positional.at(index);
    const QString where = QStringLiteral("the command line's code %1").arg(index + 1);
    if (!AppendReadCode(parsed, argument, where, QString(), &listed, &result.error)) {
      // A device in a later position fails as a code, which alone would puzzle the user, so a hint
      // on where the port goes is added to that message.
      if (LooksLikeAPath(argument)) {
        result.error +=
            QStringLiteral("; a port goes first (frenic-poll /dev/ttyUSB0 M09) or after -p");
      }
      return result;
    }
  }

  // Placed after the options are applied, so a mistake in one of them is still reported, but
  // before the checks on the whole run, so that --help needs neither a port nor a code. When both
  // are given, help wins.
  if (help || version) {
    result.ok = true;
    result.help = help;
    result.version = version && !help;
    return result;
  }
  // Each code once in each list, and each code of one station at a station polled.
  const QStringList listFaults = CodesListedTwice(listed.reads, "read") +
                                 CodesListedTwice(listed.onces, "listed") +
                                 CodesListedTwice(listed.allowedWrites, "listed") +
                                 StationsNotPolled(listed.reads, parsed.stations);
  // These faults are gathered and shown together, one to a line, whereas Contradiction stops at
  // its first.
  if (!listFaults.isEmpty()) {
    result.error = listFaults.join(QLatin1Char('\n'));
    return result;
  }
  if (demo) AddDemo(parsed);
  const auto placeOf = [&filePlaces](std::initializer_list<const char*> names) {
    // The caller's order decides: the first of the names that the file still holds a place for is
    // the one shown.
    for (const char* name : names) {
      const QString place = filePlaces.value(QLatin1String(name));
      if (!place.isEmpty()) return place;
    }
    return QString();
  };
  result.error = Contradiction(parsed, demo, placeOf, listed.reads);
  // Passed on with the result, long name to place, without the settings that the command line gave
  // anew.
  result.filePlaces = filePlaces;
  result.ok = result.error.isEmpty();
  return result;
}

// The texts for commissioning and MQTT come from functions of their own; the rest is written by
// hand and has to follow the code. Names and ranges repeat the option table, the stations repeat
// ParseStations, and the --demo entry repeats the kDemo arrays, with --duration 4 standing for
// 4000 ms. Nothing checks that they agree, so a changed row needs its line changed here.
QString HelpText() {
  return QStringLiteral(
             "Usage: frenic-poll [options] [PORT] CODE[:WORDS][@PERIOD]...\n"
             "       frenic-poll --simulate [options] CODE[:WORDS][@PERIOD]...\n"
             "       frenic-poll --demo\n"
             "       frenic-poll [line options] --backup FILE | --diff FILE | --restore FILE\n"
             "       frenic-poll --config FILE [options]   |   frenic-poll --config FILE --check\n"
             "\n"
             "Polls Fuji Electric FRENIC5000G11S / FRENIC5000P11S inverters over a serial line "
             "through\n"
             "the driver module FRENIC5000G11S_P11S: reads the named function codes in turn, "
             "shows\n"
             "their values as they change, and ends with a summary of the line's health.\n"
             "\n"
             "Function codes are a group letter (F E C P H A o S M) and a number: M09, F07:2 (F07 "
             "and\n"
             "F08). Values read are shown in engineering units where the code is known (M09 0.01 "
             "Hz,\n"
             "M11 0.01 %, M12 0.1 V, M21 V, ...), with the raw word.\n"
             "\n"
             "Line:\n"
             "  -p, --port PATH        serial device by its full path, e.g. /dev/ttyUSB0 or\n"
             "                         /dev/serial/by-id/...\n"
             "      --simulate         no device: start a simulated inverter inside this program "
             "on a\n"
             "                         pseudo-terminal and poll it through the same serial path\n"
             "  -b, --baud SPEED       1200, 2400, 4800, 9600 or 19200 bit/s (default 9600)\n"
             "  -d, --data-bits N      7 or 8 (default 8)\n"
             "  -P, --parity P         none, even or odd (default even)\n"
             "  -s, --stop-bits N      1 or 2 (default 1)\n"
             "      --echo             strip the echo of a 2-wire adapter that hears its own "
             "sending,\n"
             "                         and report when the echo differs from what was sent\n"
             "  -R, --rs485            ask the kernel to switch the RS-485 driver (RTS) while "
             "sending\n"
             "\n"
             "Driver:\n"
             "      --driver PATH      the module file; by default beside this program, then the\n"
             "                         system library path (libFRENIC5000G11S_P11S.so)\n"
             "  -a, --station LIST     inverter stations 1..31 (default 1): 3, 1,12, 1:5 or 1-5;\n"
             "                         every code is read from each, writes go to each (or to "
             "one:\n"
             "                         --write 12:S05=30)\n"
             "      --retries N        failed replies repeated before a request is given up\n"
             "                         (default 2)\n"
             "      --block-size N     most words in one write or one-shot request (default 8)\n"
             "  -m, --mode M           ascii (the inverter's frames, default) or packed\n"
             "      --local-writes     keep --write values in the driver's store; send nothing\n"
             "\n"
             "Timing (a bare number: seconds for time-outs, ms otherwise; or 500ms, 2s, 5min, "
             "1h):\n"
             "  -o, --timeout T        reply time-out of a read (default 0.5)\n"
             "      --write-timeout T  reply time-out of a write (default 1)\n"
             "  -l, --interval T       poll interval: a pass over the codes starts every T "
             "(default 0:\n"
             "                         back to back)\n"
             "      --gap T            pause after each reply before the next request (default "
             "and\n"
             "                         least 10, as the inverters need)\n"
             "      --reopen-max T     longest wait between attempts to reopen a vanished port\n"
             "                         (default 2000)\n"
             "      --probe-max T      of several stations, one that does not answer leaves the "
             "pass\n"
             "                         and is probed alone: after 1 s, then twice as long each "
             "time,\n"
             "                         at most T (default 30 s)\n"
             "\n"
             "Requests:\n"
             "  CODE[:WORDS]           read cyclically: the codes without a period in turn\n"
             "  CODE@PERIOD            read at that period, ahead of the codes in turn: M09@0.5s,\n"
             "                         M11@200ms, F07:2@1m (10ms to 24 h, with its unit);\n"
             "                         12:M09@1s at station 12 alone. When the periods ask for "
             "more\n"
             "                         than the line carries, every period is stretched in the "
             "same\n"
             "                         proportion, and 10 % of the line is kept for the codes in "
             "turn\n"
             "      --once CODE        read once, on its own (repeatable)\n"
             "  -w, --write CODE=V     write at the start (repeatable); V in the code's unit, with "
             "it\n"
             "                         or without (S05=30.5 or S05=30.5Hz is 30.50 Hz, the word "
             "3050),\n"
             "                         bits by name joined by + (S06=FWD, S06=REV+X1, S06=STOP), "
             "a\n"
             "                         state by name (H36=even), or a raw word as raw:4660 or\n"
             "                         raw:0x1234, sent unchecked; several codes on as V1,V2\n"
             "                         (F07=10.0,12.5 writes F07 and F08). A value outside the "
             "code's\n"
             "                         range is refused before anything is sent\n"
             "      --final-write CODE=V\n"
             "                         write when polling stops, before the summary: "
             "--final-write\n"
             "                         S06=STOP stops the motor. Sent after the request on the "
             "line,\n"
             "                         sent again until the inverter confirms it\n"
             "      --final-timeout T  how long the final writes are tried (default 3; a bare\n"
             "                         number is in seconds); one not confirmed exits with 4\n"
             "      --codes FILE       a catalogue of codes in the format of the installed "
             "codes.tsv\n"
             "                         (share/frenic/): its codes are added, or replace the known\n"
             "                         ones, for names, units, ranges and warnings (repeatable)\n"
             "      --control PATH     listen on the Unix socket PATH for the control API "
             "(read,\n"
             "                         write, backup, diff, restore, status, cancel; mode "
             "0660);\n"
             "                         under the unit, $RUNTIME_DIRECTORY/control by default\n"
             "      --via SOCKET       ask the running line's program there in place of a port: "
             "with\n"
             "                         --backup, --diff, --restore, --write, -1 CODES, -a, "
             "--status\n"
             "      --status           with --via: the run so far, per station\n"
             "      --audit FILE       append a JSON line for every write, from any path "
             "(--write,\n"
             "                         --final-write, MQTT, --restore): time, source, station, "
             "code,\n"
             "                         value before, value asked, value read back after it, "
             "result\n"
             "\n") +
         CommissioningHelp() +
         QStringLiteral(
             "\n"
             "Stopping (otherwise Ctrl-C; a second Ctrl-C skips the final writes):\n"
             "  -1, --one-pass         read every code once, then stop\n"
             "      --count N          stop after N requests\n"
             "      --duration T       stop after T (a bare number is in seconds)\n"
             "\n"
             "Output:\n"
             "  -f, --format F         table (live, on a terminal), lines (one per change), csv "
             "or\n"
             "                         json (one record per event, for logging); by default table "
             "on\n"
             "                         a terminal and lines otherwise\n"
             "      --log L            which values lines, csv and json show: changes (default: a\n"
             "                         value when it changes, or answers again) or every (every "
             "value\n"
             "                         read, at every poll, steady or not); the table shows the "
             "latest\n"
             "      --trace            every frame sent and received, as hex and decoded, with "
             "its\n"
             "                         round-trip time\n"
             "  -v, --verbose          the driver's own messages on stderr: why each reply "
             "failed,\n"
             "                         each request given up, each purge of the queues\n"
             "  -V, --version          the version, the Qt version and the driver module's path\n"
             "  -h, --help             this text\n"
             "\n"
             "Metrics (Prometheus):\n"
             "      --metrics ADDR:PORT  serve the bus's health as /metrics in Prometheus's text "
             "format\n"
             "                         (a port alone listens on 127.0.0.1; off by default)\n"
             "      --metrics-values   also each polled word, as frenic_value{station,code,unit}\n"
             "\n"
             "Configuration file:\n"
             "      --config FILE      the line's settings from a TOML file whose keys are these "
             "long\n"
             "                         option names (read = [\"M09\"] for the codes, [mqtt] url = "
             "...\n"
             "                         for --mqtt, prefix = ... for --mqtt-prefix); options given\n"
             "                         beside it override the file's\n"
             "      --check            check the configuration and exit: 0 when it is good, 2 "
             "with\n"
             "                         the file, line and key of each fault; every file the run "
             "will\n"
             "                         open is opened as it would be (the audit file, --codes, "
             "the\n"
             "                         backup, diff or restore file, the driver module), nothing "
             "written\n"
             "\n") +
         MqttHelpText() +
         QStringLiteral(
             "Simulator (with --simulate):\n"
             "      --sim-fault F      a fault of the simulated line, as frenic-sim --fault takes "
             "it\n"
             "                         (repeatable)\n"
             "      --sim-seed N       the seed faults are drawn from (default 1)\n"
             "      --sim-no-link      the simulated H30 refuses frequency and run commands (NAK "
             "76)\n"
             "      --demo             the demonstration: --simulate --write S05=30 --write "
             "S06=FWD\n"
             "                         --once M26 --final-write S06=STOP --duration 4\n"
             "                         M09 M05 M11 M12 M21 M14\n"
             "\n"
             "Status codes in the output are the driver's: 1 good, 0 repeating, 11-22 bad reply,\n"
             "41-52 no reply, 71-82 wrong length (the last digit tells the request: 1 cyclic "
             "read,\n"
             "2 one-shot read, 3 write, 4 probe, 5 read back after a write, 6 read at its\n"
             "period).\n"
             "\n"
             "Exit status: 0 every request ended well; 1 some were given up (or the port was "
             "lost);\n"
             "2 bad usage; 3 the port or the driver module could not be used; 4 a final write was\n"
             "not confirmed by the inverter.\n"
             "\n"
             "Examples:\n"
             "  frenic-poll --demo\n"
             "  frenic-poll /dev/ttyUSB0 -a 1 -b 9600 -P even M09 M11 M21\n"
             "  frenic-poll /dev/ttyUSB0 -a 1,12 --write 12:S05=30 M09\n"
             "  frenic-poll /dev/ttyUSB0 -a 1:8 -b 19200 M09@0.5s F00 F01 F02 F03 E01\n"
             "  frenic-poll -p /dev/ttyUSB0 --rs485 --echo -1 F03 F07:2\n"
             "  frenic-poll -p /dev/ttyUSB0 --write S05=30Hz --write S06=FWD --final-write "
             "S06=STOP M09\n"
             "  frenic-poll -p /dev/ttyUSB0 -f csv --duration 60 M09 M11 > log.csv\n"
             "  frenic-poll -p /dev/ttyUSB0 -a 3 --backup drive3.json\n"
             "  frenic-poll -p /dev/ttyUSB0 -a 3 --restore drive3.json --dry-run\n");
}

}  // namespace host
