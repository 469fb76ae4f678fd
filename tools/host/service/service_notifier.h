// frenic-poll as a systemd service (Type=notify): READY=1 once the line is open and polling
// has begun, WATCHDOG=1 from the request loop at half the watchdog's interval, the line's state
// as the service's STATUS, and STOPPING=1 at the end. An EventSink of the poller like the
// report, so that a loop that stalls stops pinging and the service manager restarts it.
// libsystemd is used here (sd_notify, sd_watchdog_enabled, through systemd_library.h, loaded
// when a notifier is made); without NOTIFY_SOCKET every call is a no-op.
#ifndef FRENIC_HOST_SERVICE_SERVICE_NOTIFIER_H
#define FRENIC_HOST_SERVICE_SERVICE_NOTIFIER_H

#include <QtCore/QString>
#include <functional>

#include "cycle/events.h"

namespace host {

class ServiceNotifier : public EventSink {
 public:
  // `line`: the port's path, for the status; `nowMs`: a monotonic clock in milliseconds.
  ServiceNotifier(QString line, std::function<qint64()> nowMs);
  ~ServiceNotifier() override;  // STOPPING=1

  // True when the service manager asked for notifications (NOTIFY_SOCKET is set).
  static bool Asked();

  void Emit(const Event& event) override;
  // The line's state is all it tells: a value read says nothing, so steady ones need no event.
  bool TakesSteadyValues() const override { return false; }
  void Tick(qint64 nowMs, const LineState& line, const RunSummary& counts) override;

  // The watchdog's ping interval in milliseconds (half of WATCHDOG_USEC); 0 without one.
  qint64 PingEveryMs() const { return pingEveryMs; }

 private:
  void Notify(const QString& state);

  const QString line;
  const std::function<qint64()> nowMs;
  qint64 pingEveryMs = 0;
  qint64 lastPingMs = -1;
  bool ready = false;
};

}  // namespace host

#endif  // FRENIC_HOST_SERVICE_SERVICE_NOTIFIER_H
