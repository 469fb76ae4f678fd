/*
 * Turns the poller's events and loop ticks into sd_notify state strings, all sent through Notify,
 * which does nothing when libsystemd did not load.
 */
#include "service/service_notifier.h"

#include <utility>

#include "service/systemd_library.h"

namespace host {

ServiceNotifier::ServiceNotifier(QString linePath, std::function<qint64()> clock)
    : line(std::move(linePath)), nowMs(std::move(clock)) {
  const SystemdFunctions* systemd = SystemdLibrary();
  uint64_t watchdogUs = 0;
  if (systemd != nullptr && systemd->watchdogEnabled(/*unsetEnvironment=*/0, &watchdogUs) > 0) {
    // Half the interval, in milliseconds: 30000000 us gives 15000. The floor of 1 keeps a tiny
    // interval from becoming 0, which Tick takes as no watchdog.
    pingEveryMs = qMax<qint64>(1, static_cast<qint64>(watchdogUs / 2000));
  }
}

ServiceNotifier::~ServiceNotifier() { Notify(QStringLiteral("STOPPING=1")); }

bool ServiceNotifier::Asked() { return !qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"); }

void ServiceNotifier::Notify(const QString& state) {
  const SystemdFunctions* systemd = SystemdLibrary();
  // The temporary UTF-8 bytes last until the call returns.
  if (systemd != nullptr) systemd->notify(/*unsetEnvironment=*/0, state.toUtf8().constData());
}

void ServiceNotifier::Emit(const Event& event) {
  switch (event.kind) {
    case EventKind::PortLost:
      Notify(QStringLiteral("STATUS=line lost: ") + event.detail);
      return;
    case EventKind::PortReopened:
      Notify(QStringLiteral("STATUS=polling ") + line);
      return;
    default:
      return;
  }
}

void ServiceNotifier::Tick(qint64, const LineState&, const RunSummary&) {
  // The member clock: the caller's time goes unused.
  const qint64 now = nowMs();
  if (!ready) {
    // The first turn of the loop: the line is open and the first request is on its way.
    ready = true;
    lastPingMs = now;
    Notify(QStringLiteral("READY=1\nSTATUS=polling ") + line);
    return;
  }
  // Counted from READY or the last ping: with an interval of 15000 and lastPingMs 1000, a tick at
  // 15999 sends nothing, one at 16000 pings.
  if (pingEveryMs > 0 && now - lastPingMs >= pingEveryMs) {
    lastPingMs = now;
    Notify(QStringLiteral("WATCHDOG=1"));
  }
}

}  // namespace host
