#include "app/host_main.h"

#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QLoggingCategory>
#include <QtCore/QSysInfo>
#include <QtCore/QTemporaryDir>
#include <memory>
#include <optional>

#include "app/host_options.h"
#include "app/reload.h"
#include "app/start_check.h"
#include "commissioning/commissioning.h"
#include "commissioning/line_jobs.h"
#include "control/control_client.h"
#include "control/control_server.h"
#include "cycle/audit_log.h"
#include "cycle/poller.h"
#include "link/driver_module.h"
#include "link/serial_line.h"
#include "metrics/bus_metrics.h"
#include "metrics/metrics_outlet.h"
#include "mqtt/mqtt_gateway.h"
#include "output/poll_report.h"
#include "service/journal_writer.h"
#include "service/service_notifier.h"
#include "tool_version.h"

#ifdef FRENIC_HOST_WITH_SIMULATOR
#include "embedded_simulator.h"
#endif

namespace host {
namespace {

std::atomic<int> reloadsAsked{0};
static_assert(std::atomic<int>::is_always_lock_free, "counted from a signal handler");

// SIGHUP while polling: the audit file opened again at its path (after a rotation), and the
// configuration file read again; what can change without touching the line changes in place,
// the rest is said and kept until a restart.
void Reload(const QStringList& arguments, HostOptions& running, Poller& poller,
            MqttGateway* gateway, AuditLog* audit, PollReport& report) {
  if (audit != nullptr) audit->Reopen();
  if (running.configPath.isEmpty()) {
    report.Warn(QStringLiteral("SIGHUP: nothing to read again (no --config)"));
    return;
  }
  const ParsedOptions loaded = ParseOptions(arguments);
  if (!loaded.ok) {
    report.Warn(QStringLiteral("error: %1 read again is refused, the running settings stay: %2")
                    .arg(running.configPath, loaded.error));
    return;
  }
  const ReloadPlan plan = PlanReload(running, loaded.options);
  QStringList changed;
  if (plan.codesChange) {
    poller.ReplaceCodes(plan.codes, plan.periodic);
    if (gateway != nullptr) gateway->SetPolled(plan.codes, plan.periodic);
    running.variables = plan.codes;
    running.periodicReads = plan.periodic;
    changed << QStringLiteral("the codes read");
  }
  if (plan.allowedWritesChange) {
    if (gateway != nullptr) gateway->SetAllowedWrites(plan.allowedWrites);
    running.mqtt.allowedWrites = plan.allowedWrites;
    changed << QStringLiteral("the writes MQTT may make");
  }
  report.Warn(QStringLiteral("%1 read again: %2")
                  .arg(running.configPath,
                       changed.isEmpty()
                           ? QStringLiteral("nothing to change in place")
                           : changed.join(QStringLiteral(" and ")) + QStringLiteral(" changed")));
  if (!plan.kept.isEmpty()) {
    report.Warn(QStringLiteral("%1: %2 cannot change while the line runs: kept as they are "
                               "until a restart")
                    .arg(running.configPath, plan.kept.join(QStringLiteral(", "))));
  }
}

QString StationsText(const QList<qint32>& stations) {
  QStringList numbers;
  for (qint32 station : stations) numbers << QString::number(station);
  return (stations.size() == 1 ? QStringLiteral("station ") : QStringLiteral("stations ")) +
         numbers.join(QLatin1Char(','));
}

QString Headline(const HostOptions& options, const LineSettings& line, const QString& module,
                 qint64 words) {
  return QStringLiteral(
             "frenic-poll: %1%2 at %3 bit/s %4, %5, %6 frames, %7 read "
             "cyclically; driver %8")
      .arg(line.path, options.simulate ? QStringLiteral(" (simulated inverter)") : QString())
      .arg(line.baud)
      .arg(FramingText(line))
      .arg(StationsText(options.stations))
      .arg(options.packed ? QStringLiteral("packed") : QStringLiteral("ascii"))
      .arg(words == 1 ? QStringLiteral("1 word") : QStringLiteral("%1 words").arg(words))
      .arg(module);
}

#ifdef FRENIC_HOST_WITH_SIMULATOR
// `linkPath`: a symbolic link the simulator keeps pointing at its line, which gets a new path
// when it comes back after a hang-up; the host opens the link.
std::unique_ptr<frenic_sim::EmbeddedSimulator> StartSimulator(const HostOptions& options,
                                                              const QString& linkPath,
                                                              QString* error) {
  frenic_sim::SimulatorOptions settings;
  settings.stations.assign(options.stations.begin(), options.stations.end());
  settings.baud = options.baud;
  settings.dataBits = options.dataBits;
  settings.parity = options.parity;
  settings.stopBits = options.stopBits;
  settings.paceBytes = true;  // the replies take the wire's time, as a real inverter's do
  settings.seed = options.simulatorSeed;
  for (const QString& fault : options.simulatorFaults)
    settings.faults.push_back(fault.toStdString());
  settings.allowLinkCommands = !options.simulatorForbidsLink;
  settings.linkPath = linkPath.toStdString();
  auto simulator = std::make_unique<frenic_sim::EmbeddedSimulator>(settings);
  std::string reason;
  if (!simulator->Start(&reason)) {
    *error = QStringLiteral(
                 "the simulated inverter could not be started (%1): check the "
                 "--sim-fault settings, or that pseudo-terminals are available")
                 .arg(QString::fromStdString(reason));
    return nullptr;
  }
  return simulator;
}
#endif

// -v: the driver says why it judged a reply as it did, through its logging category. The one
// place the host turns it on (QT_LOGGING_RULES="frenic.driver.debug=true" does the same).
void ShowDriverReasons() {
  QLoggingCategory::setFilterRules(QStringLiteral("frenic.driver.debug=true"));
}

QString VersionText(const HostOptions& options, const QString& programDirectory) {
  QString text = QStringLiteral("frenic-poll %1 (Qt %2, built with Qt %3)\n")
                     .arg(QLatin1String(tools::kProjectVersion), QLatin1String(qVersion()),
                          QLatin1String(QT_VERSION_STR));
  DriverModule module;
  QString error;
  if (module.Load(options.driverPath, programDirectory, &error)) {
    text += QStringLiteral("driver module: %1\n").arg(module.FileName());
  } else {
    text += QStringLiteral("driver module: not loaded: %1\n").arg(error);
  }
  return text;
}

}  // namespace

void NoteReloadAsked() { reloadsAsked.fetch_add(1); }

int RunHost(const QStringList& arguments, const QString& programDirectory, QTextStream& out,
            QTextStream& err, bool terminal, const std::atomic<int>& interrupts) {
  // Under systemd, a stream its journal reads gets entries with fields in place of lines.
  JournalWriter journal;
  LogOutput* const outJournal = JournalListensOn(STDOUT_FILENO) ? &journal : nullptr;
  LogOutput* const errJournal = JournalListensOn(STDERR_FILENO) ? &journal : nullptr;
  // An error before polling, or one that ends it; a warning before the report is made.
  const auto tell = [&err, errJournal](int priority, const QString& text) {
    LogLine entry;
    entry.priority = priority;
    entry.message = text;
    Tell(err, errJournal, entry, QStringLiteral("frenic-poll: ") + text + QLatin1Char('\n'));
  };
  const auto fail = [&tell](const QString& text) { tell(kLogError, text); };

  QString error;
  const ParsedOptions parsed = ParseOptions(arguments);
  if (!parsed.ok) {
    fail(parsed.error);
    return kExitUsage;
  }
  if (parsed.help) {
    out << HelpText();
    out.flush();
    return kExitAllGood;
  }
  const HostOptions& options = parsed.options;
  if (options.checkOnly) {
    if (options.configPath.isEmpty()) {
      fail(QStringLiteral("--check checks a configuration file: give --config FILE"));
      return kExitUsage;
    }
    // Every file the run will open, opened as the run opens it (start_check.h).
    const QStringList faults = StartFaults(parsed, programDirectory, QSysInfo::machineHostName(),
                                           qEnvironmentVariable(kMqttPasswordVariable));
    if (!faults.isEmpty()) {
      for (const QString& fault : faults) err << "frenic-poll: " << fault << '\n';
      err.flush();
      return kExitUsage;
    }
    out << options.configPath << ": good\n";
    out.flush();
    return kExitAllGood;
  }
  if (parsed.version) {
    out << VersionText(options, programDirectory);
    out.flush();
    return kExitAllGood;
  }
  if (!options.viaPath.isEmpty()) {
    // The running line's program does it: no port, no driver here.
    ViaSettings via;
    via.socketPath = options.viaPath;
    if (options.stationsGiven) via.stations = options.stations;
    via.commissioning = options.commissioning;
    via.writes = options.writes;
    via.reads = options.variables;
    via.status = options.status;
    return RunVia(via, out, err, StandardErrorIsTerminal(), interrupts);
  }
  MqttSettings mqtt = options.mqtt;  // the gateway's settings, completed from the environment
  QString mqttOption;                // the option at fault, for its place in the configuration file
  if (!CompleteMqttSettings(&mqtt, QSysInfo::machineHostName(),
                            qEnvironmentVariable(kMqttPasswordVariable), &error, &mqttOption)) {
    fail(parsed.filePlaces.value(mqttOption) + error);
    return kExitUsage;
  }
  mqtt.stateDirectory =
      MqttStateDirectory(mqtt.stateDirectory, qEnvironmentVariable("STATE_DIRECTORY"));
  if (options.verbose) ShowDriverReasons();

  DriverModule module;
  if (!module.Load(options.driverPath, programDirectory, &error)) {
    fail(error);
    return kExitNoLine;
  }

  LineSettings settings;
  settings.path = options.port;
  settings.baud = options.baud;
  settings.dataBits = options.dataBits;
  settings.parity = options.parity;
  settings.stopBits = options.stopBits;
  settings.rs485 = options.rs485;

#ifdef FRENIC_HOST_WITH_SIMULATOR
  std::unique_ptr<frenic_sim::EmbeddedSimulator> simulator;
  // Made only for --simulate: a run on a port makes no directory.
  std::optional<QTemporaryDir> linkDirectory;
  if (options.simulate) {
    linkDirectory.emplace(QDir::tempPath() + QStringLiteral("/frenic-poll-XXXXXX"));
    const QString linkPath = linkDirectory->filePath(QStringLiteral("simulated-inverter"));
    simulator = StartSimulator(options, linkPath, &error);
    if (!simulator) {
      fail(error);
      return kExitNoLine;
    }
    settings.path =
        QFileInfo::exists(linkPath) ? linkPath : QString::fromStdString(simulator->PortPath());
  }
#else
  if (options.simulate) {
    fail(
        QStringLiteral("this build has no simulator: build it with tools/simulator, or poll "
                       "a real inverter with --port PATH"));
    return kExitUsage;
  }
#endif

  SerialLine line(settings);
  QString warning;
  if (!line.Open(&error, &warning)) {
    // Held by a running frenic-poll: the way to it, in place of the system's word.
    const QString held = HeldPortAdvice(settings.path);
    fail(held.isEmpty() ? error : held);
    return kExitNoLine;
  }

  // --audit: every write, whichever path asked for it. Its warnings go through the report once
  // polling has one (which keeps them off a live table), and to the journal with a priority.
  PollReport* auditReport = nullptr;
  AuditLog audit([&tell, &auditReport](const QString& text) {
    if (auditReport != nullptr) {
      auditReport->Warn(text);
      return;
    }
    tell(text.startsWith(QLatin1String("error")) ? kLogError : kLogWarning, text);
  });
  if (!options.auditPath.isEmpty() && !audit.Open(options.auditPath, &error)) {
    fail(error);
    return kExitUsage;
  }
  AuditLog* const auditing = options.auditPath.isEmpty() ? nullptr : &audit;

  // --backup, --diff, --restore take the line in place of polling (commissioning.h).
  if (options.commissioning.action != CommissioningAction::None) {
    if (!warning.isEmpty()) tell(kLogWarning, warning);
    const CommissioningRun run{module.Api(), line, ExchangeSettingsFrom(options), options.stations,
                               out,          err,  StandardErrorIsTerminal(),     interrupts,
                               auditing};
    int exitCode = RunCommissioning(options.commissioning, run);
    line.Close();
    if (auditing != nullptr) {
      auditing->Finish();
      if (auditing->RecordsLost() > 0 && exitCode == kExitAllGood) exitCode = kExitSomeFailed;
    }
    return exitCode;
  }

  // Backup, diff and restore as jobs of the running line, asked for from outside (the control
  // socket, MQTT); it outlives both.
  LineJobs jobs(LineJobs::Setup{LineFieldsOf(line.Settings(), ExchangeSettingsFrom(options).packed),
                                options.stations, auditing});

  // The control socket (--control, or the unit's runtime directory): made before the other
  // threads start, as its mode is set through the process's umask.
  std::unique_ptr<ControlServer> control;
  const QString controlPath =
      ControlSocketPath(options.controlPath, qEnvironmentVariable("RUNTIME_DIRECTORY"));
  if (!controlPath.isEmpty()) {
    control = ControlServer::Start(
        ControlServerSetup{controlPath, options.stations, settings.path, &jobs}, &error);
    if (!control) {
      fail(parsed.filePlaces.value(QStringLiteral("control")) + error);
      return kExitUsage;
    }
  }

  // TERM=dumb and NO_COLOR ask for the plain lines on a terminal too.
  const bool liveTerminal = terminal && !PlainOutputAsked(qEnvironmentVariable("TERM"),
                                                          qEnvironmentVariableIsSet("NO_COLOR"));
  PollReport report(options.format, options.trace, liveTerminal, out, err);
  report.ShowStations(options.stations.size() > 1);
  report.SetLogMode(options.log);
  report.LogInto(outJournal, errJournal);
  if (!warning.isEmpty()) report.Warn(warning);
  auditReport = &report;
  qint64 words = 0;
  for (const CodeRef& code : options.variables) words += code.words;
  for (const ReadCode& read : options.periodicReads) words += read.code.words;
  report.Start(Headline(options, settings, module.FileName(), words));

  // The MQTT gateway (--mqtt): a second sink of the poller's events, and a source of writes.
  std::unique_ptr<MqttGateway> gateway;
  if (mqtt.enabled) {
    gateway = StartMqttGateway(
        mqtt, options.stations, options.variables, options.periodicReads,
        [&report](const QString& text) { report.Warn(text); }, &error);
    if (!gateway) {
      fail(error);
      return kExitUsage;
    }
    gateway->SetJobDesk(&jobs);
  }

  RunSummary summary;
  QList<WordRow> rows;
  {
    Poller poller(module.Api(), line, options);
    poller.SetJobs(&jobs);
    HostOptions running = options;  // as a reload leaves it
    int reloadsSeen = reloadsAsked.load();
    poller.SetBetweenTurns([&] {
      const int asked = reloadsAsked.load();
      if (asked == reloadsSeen) return;
      reloadsSeen = asked;
      Reload(arguments, running, poller, gateway.get(), auditing, report);
    });
    std::unique_ptr<MetricsOutlet> metrics;  // --metrics: /metrics for Prometheus
    if (options.metrics.enabled) {
      MqttGateway* broker = gateway.get();
      BusMetrics::Mqtt mqttState;
      if (broker != nullptr) {
        mqttState.connected = [broker] { return broker->Connected(); };
        mqttState.messagesSent = [broker] { return broker->MessagesSent(); };
      }
      metrics = MakeMetrics(
          options.metrics, [] { return MonotonicNs() / 1000000; },
          [] { return QDateTime::currentMSecsSinceEpoch(); }, std::move(mqttState), &error);
      if (!metrics) {
        fail(error);
        return kExitUsage;
      }
      // frenic_audit_records_lost_total, asked on the poller's thread as the rest.
      if (auditing != nullptr)
        metrics->SetAuditLost([auditing] { return auditing->RecordsLost(); });
      if (!metrics->Start(&error)) {
        fail(error);
        return kExitUsage;
      }
      report.Warn(QStringLiteral("metrics on ") + metrics->Url());
      poller.AddSink(metrics.get());
    }
    std::unique_ptr<ServiceNotifier> service;  // READY, WATCHDOG and STATUS for systemd
    if (ServiceNotifier::Asked()) {
      service =
          std::make_unique<ServiceNotifier>(settings.path, [] { return MonotonicNs() / 1000000; });
      poller.AddSink(service.get());
    }
    std::unique_ptr<AuditSink> auditSink;
    if (auditing != nullptr) {
      auditSink =
          std::make_unique<AuditSink>(*auditing, [] { return QDateTime::currentDateTimeUtc(); });
      poller.AddSink(auditSink.get());
    }
    if (control) {
      report.Warn(QStringLiteral("control socket on ") + control->Path());
      poller.AddSink(control.get());
      poller.SetWriteSource(control.get());
    }
    poller.KeepTrend(report.Format() == OutputFormat::Table);
    poller.AddSink(&report);
    if (gateway) {
      poller.AddSink(gateway.get());
      poller.SetWriteSource(gateway.get());
    }
    summary = poller.Run(interrupts);
    if (control) control->Stop();  // its peers hang up; the socket file goes
    rows = poller.Rows();
    if (auditing != nullptr) {
      auditing->Finish();  // after the final writes, before the summary that counts what it lost
      summary.auditRecordsLost = auditing->RecordsLost();
    }
  }
  if (gateway) gateway->Close();  // "offline" before the summary
  report.Finish(summary, rows);
  line.Close();
  return summary.ExitCode();
}

}  // namespace host
