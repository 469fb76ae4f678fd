// frenic-poll as a systemd service, against a notification socket of the test's own: READY once
// the loop turns, WATCHDOG at half the watchdog's interval, the line's state, STOPPING at the end.
#include "service/service_notifier.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QtCore/QTemporaryDir>
#include <string>

#include "cycle/line_state.h"
#include "cycle/line_state.h"
#include "cycle/run_summary.h"

namespace host {
namespace {

// A datagram socket where NOTIFY_SOCKET points, as the service manager has it.
class NotifySocket {
 public:
  explicit NotifySocket(const QString& path) {
    handle = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toLocal8Bit();
    std::copy(bytes.begin(), bytes.end(), address.sun_path);
    EXPECT_EQ(0, bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address));
  }
  ~NotifySocket() { close(handle); }
  // Every message that came, in order.
  QStringList Take() {
    QStringList messages;
    char buffer[4096];
    ssize_t size = 0;
    while ((size = recv(handle, buffer, sizeof buffer, 0)) > 0) {
      messages << QString::fromUtf8(buffer, static_cast<qsizetype>(size));
    }
    return messages;
  }

 private:
  int handle = -1;
};

class ServiceNotifierTest : public testing::Test {
 protected:
  ServiceNotifierTest() : path(directory.filePath(QStringLiteral("notify"))), manager(path) {
    qputenv("NOTIFY_SOCKET", path.toLocal8Bit());
    qputenv("WATCHDOG_USEC", "200000");  // 200 ms: a ping every 100 ms
    qunsetenv("WATCHDOG_PID");
  }
  ~ServiceNotifierTest() override {
    qunsetenv("NOTIFY_SOCKET");
    qunsetenv("WATCHDOG_USEC");
  }

  QTemporaryDir directory;
  QString path;
  NotifySocket manager;
  qint64 clockMs = 0;
  const LineState rows;
  const RunSummary counts;
};

TEST_F(ServiceNotifierTest, ReadyOnceThenTheWatchdogAtHalfItsInterval) {
  {
    ServiceNotifier notifier(QStringLiteral("/dev/ttyUSB0"), [this] { return clockMs; });
    EXPECT_TRUE(ServiceNotifier::Asked());
    EXPECT_EQ(100, notifier.PingEveryMs());
    notifier.Tick(0, rows, counts);
    EXPECT_EQ(QStringList{QStringLiteral("READY=1\nSTATUS=polling /dev/ttyUSB0")}, manager.Take());
    struct Turn {
      qint64 atMs;
      bool pings;
    };
    for (const Turn turn : {Turn{20, false}, Turn{99, false}, Turn{100, true}, Turn{150, false},
                            Turn{260, true}, Turn{261, false}}) {
      SCOPED_TRACE(turn.atMs);
      clockMs = turn.atMs;
      notifier.Tick(turn.atMs, rows, counts);
      EXPECT_EQ(turn.pings ? QStringList{QStringLiteral("WATCHDOG=1")} : QStringList(),
                manager.Take());
    }
    Event lost;
    lost.kind = EventKind::PortLost;
    lost.detail = QStringLiteral("/dev/ttyUSB0: gone");
    notifier.Emit(lost);
    Event back;
    back.kind = EventKind::PortReopened;
    notifier.Emit(back);
    EXPECT_EQ((QStringList{QStringLiteral("STATUS=line lost: /dev/ttyUSB0: gone"),
                           QStringLiteral("STATUS=polling /dev/ttyUSB0")}),
              manager.Take());
  }
  EXPECT_EQ(QStringList{QStringLiteral("STOPPING=1")}, manager.Take());
}

// The poller makes no event of a steady read for a sink that takes none: the notifier says it
// takes none, which holds only while a value, steady or changed, tells the manager nothing.
TEST_F(ServiceNotifierTest, AValueReadSaysNothing) {
  ServiceNotifier notifier(QStringLiteral("/dev/ttyUSB0"), [this] { return clockMs; });
  notifier.Tick(0, rows, counts);
  EXPECT_EQ(1, manager.Take().size());  // READY
  EXPECT_FALSE(notifier.TakesSteadyValues());
  Event value;
  value.kind = EventKind::Value;
  value.station = 1;
  value.area = 8;
  value.number = 9;
  value.hasRaw = true;
  value.raw = 3000;
  for (const bool changed : {true, false}) {
    value.changed = changed;
    notifier.Emit(value);
  }
  EXPECT_EQ(QStringList(), manager.Take());
}

TEST_F(ServiceNotifierTest, NoWatchdogNoPing) {
  qunsetenv("WATCHDOG_USEC");
  ServiceNotifier notifier(QStringLiteral("/dev/ttyUSB0"), [this] { return clockMs; });
  EXPECT_EQ(0, notifier.PingEveryMs());
  notifier.Tick(0, rows, counts);
  clockMs = 100000;
  notifier.Tick(clockMs, rows, counts);
  EXPECT_EQ(1, manager.Take().size());  // READY alone
}

}  // namespace
}  // namespace host
