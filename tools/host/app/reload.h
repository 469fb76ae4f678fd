// SIGHUP: the line's configuration file read again while polling goes on. What can change
// without touching the line changes in place (the codes read, the writes MQTT may make); what
// cannot (the port and its framing, the stations, the timing, the broker) is reported and keeps
// its running value until a restart. SIGHUP also opens the audit file again at its path, as a
// log rotation that renamed it asks (cycle/audit_log.h; host_main.cpp does it, with or without a
// configuration file).
#ifndef FRENIC_HOST_APP_RELOAD_H
#define FRENIC_HOST_APP_RELOAD_H

#include <QtCore/QList>
#include <QtCore/QStringList>

#include "app/host_options.h"

namespace host {

struct ReloadPlan {
  bool codesChange = false;
  QList<CodeRef> codes;  // the codes to read from now on, in turn
  QList<ReadCode> periodic;  // and at their periods
  bool allowedWritesChange = false;
  QList<CodeRef> allowedWrites;  // the codes MQTT may write from now on
  QStringList kept;  // the settings that differ but cannot change while running, by option name
};

// What changes from `running` to `loaded`.
ReloadPlan PlanReload(const HostOptions& running, const HostOptions& loaded);

}  // namespace host

#endif  // FRENIC_HOST_APP_RELOAD_H
