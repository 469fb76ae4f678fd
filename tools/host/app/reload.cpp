/*
 * Works out what a newly loaded set of options changes against the running one, without applying
 * anything. Settings are turned into text by small helpers and compared as strings. Differences in
 * the codes read and the allowed writes are returned with their new values, while differences in
 * the settings of a fixed table are returned only as option names. The caller acts on the returned
 * plan.
 */
#include "app/reload.h"

#include <functional>

namespace host {
namespace {

// The word count is part of the text, so a code that keeps its number but grows from 1 word to 2
// counts as changed. Order counts too: the same codes in another order give a different text.
QString CodesText(const QList<CodeRef>& codes) {
  QStringList names;
  for (const CodeRef& code : codes) {
    names << CodeName(code.area, code.number) + QLatin1Char(':') + QString::number(code.words);
  }
  return names.join(QLatin1Char(','));
}

// Two reads are equal here when ReadCodeText gives the same text for both, so a difference that it
// does not write out would go unnoticed.
QString ReadCodesText(const QList<ReadCode>& reads) {
  QStringList names;
  for (const ReadCode& read : reads) names << ReadCodeText(read);
  return names.join(QLatin1Char(','));
}

// The station goes in front of each write, so the same write moved to another station compares as
// different.
QString WritesText(const QList<WriteRequest>& writes) {
  QStringList texts;
  for (const WriteRequest& write : writes) {
    texts << QString::number(write.station) + QLatin1Char(':') + WriteText(write);
  }
  return texts.join(QLatin1Char(';'));
}

// Booleans come through here as well and turn into "0" or "1".
QString Number(qint64 value) { return QString::number(value); }

// One row of the comparison table: the function must give different texts for values that count as
// different, since nothing else is compared.
struct Setting {
  const char* option;
  std::function<QString(const HostOptions&)> text;
};

// Each setting that stays as it runs, as text to compare, by the option that sets it.
const QList<Setting>& KeptSettings() {
  // Built on the first call and kept for the life of the program. The order of the rows is the
  // order of the names in the plan's kept list. A setting that must be reported as kept needs a
  // row here, under its option name.
  static const QList<Setting> settings = {
      {"port", [](const HostOptions& o) { return o.port; }},
      {"simulate", [](const HostOptions& o) { return Number(o.simulate); }},
      {"baud", [](const HostOptions& o) { return Number(o.baud); }},
      {"data-bits", [](const HostOptions& o) { return Number(o.dataBits); }},
      {"parity", [](const HostOptions& o) { return QString(QLatin1Char(o.parity)); }},
      {"stop-bits", [](const HostOptions& o) { return Number(o.stopBits); }},
      {"rs485", [](const HostOptions& o) { return Number(o.rs485); }},
      {"echo", [](const HostOptions& o) { return Number(o.echo); }},
      {"driver", [](const HostOptions& o) { return o.driverPath; }},
      {"station", [](const HostOptions& o) {
         // Stations compare in the order given, so "1,2" changed to "2,1" is a difference.
         QStringList numbers;
         for (qint32 station : o.stations) numbers << Number(station);
         return numbers.join(QLatin1Char(','));
       }},
      {"retries", [](const HostOptions& o) { return Number(o.retryLimit); }},
      {"block-size", [](const HostOptions& o) { return Number(o.blockSize); }},
      {"packed", [](const HostOptions& o) { return Number(o.packed); }},
      {"local-writes", [](const HostOptions& o) { return Number(o.localWrites); }},
      {"timeout", [](const HostOptions& o) { return Number(o.readTimeoutMs); }},
      {"write-timeout", [](const HostOptions& o) { return Number(o.writeTimeoutMs); }},
      {"interval", [](const HostOptions& o) { return Number(o.intervalMs); }},
      {"gap", [](const HostOptions& o) { return Number(o.gapMs); }},
      {"reopen-max", [](const HostOptions& o) { return Number(o.reopenMaxMs); }},
      {"probe-max", [](const HostOptions& o) { return Number(o.probeMaxMs); }},
      {"once", [](const HostOptions& o) { return CodesText(o.onceReads); }},
      {"write", [](const HostOptions& o) { return WritesText(o.writes); }},
      {"final-write", [](const HostOptions& o) { return WritesText(o.finalWrites); }},
      {"final-timeout", [](const HostOptions& o) { return Number(o.finalTimeoutMs); }},
      {"one-pass", [](const HostOptions& o) { return Number(o.onePass); }},
      {"count", [](const HostOptions& o) { return Number(o.count); }},
      {"duration", [](const HostOptions& o) { return Number(o.durationMs); }},
      {"format", [](const HostOptions& o) { return Number(static_cast<int>(o.format)); }},
      {"trace", [](const HostOptions& o) { return Number(o.trace); }},
      {"verbose", [](const HostOptions& o) { return Number(o.verbose); }},
      {"mqtt", [](const HostOptions& o) { return o.mqtt.url; }},
      {"mqtt-prefix", [](const HostOptions& o) { return o.mqtt.prefix; }},
      {"mqtt-user", [](const HostOptions& o) { return o.mqtt.user; }},
      {"mqtt-cafile", [](const HostOptions& o) { return o.mqtt.caFile; }},
      {"mqtt-discovery", [](const HostOptions& o) { return Number(o.mqtt.discovery); }},
      {"mqtt-state-dir", [](const HostOptions& o) { return o.mqtt.stateDirectory; }},
      {"metrics", [](const HostOptions& o) {
         // While metrics are off the text is empty, so a changed address or port does not count;
         // switching them on or off does.
         return o.metrics.enabled ? o.metrics.address + QLatin1Char(':') + Number(o.metrics.port)
                                  : QString();
       }},
      {"metrics-values", [](const HostOptions& o) { return Number(o.metrics.values); }},
      {"audit", [](const HostOptions& o) { return o.auditPath; }},
      {"control", [](const HostOptions& o) { return o.controlPath; }},
  };
  return settings;
}

}  // namespace

ReloadPlan PlanReload(const HostOptions& running, const HostOptions& loaded) {
  ReloadPlan plan;
  // The codes read in turn and those read at periods change as one: a difference in either list
  // copies both. With only a new period, codes still holds the full list read in turn. When the
  // flag stays false both lists are empty, which means no change and not that nothing is to be
  // read.
  if (CodesText(running.variables) != CodesText(loaded.variables) ||
      ReadCodesText(running.periodicReads) != ReadCodesText(loaded.periodicReads)) {
    plan.codesChange = true;
    plan.codes = loaded.variables;
    plan.periodic = loaded.periodicReads;
  }
  // The flag is needed beside the list because the new list may itself be empty, when the last
  // allowed write was taken out.
  if (CodesText(running.mqtt.allowedWrites) != CodesText(loaded.mqtt.allowedWrites)) {
    plan.allowedWritesChange = true;
    plan.allowedWrites = loaded.mqtt.allowedWrites;
  }
  // Only the name goes into the plan: a baud of 9600 running and 19200 loaded adds "baud", and the
  // new value is not passed on.
  for (const Setting& setting : KeptSettings()) {
    if (setting.text(running) != setting.text(loaded)) plan.kept << QLatin1String(setting.option);
  }
  return plan;
}

}  // namespace host
