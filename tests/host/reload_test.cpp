// SIGHUP's rules: what a configuration read again changes in place, and what it keeps until a
// restart, by the option that sets it.
#include "app/reload.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace host {
namespace {

HostOptions Parsed(const QStringList& arguments) {
  const ParsedOptions parsed = ParseOptions(arguments);
  EXPECT_TRUE(parsed.ok) << parsed.error.toStdString();
  return parsed.options;
}

struct ReloadCase {
  const char* name;
  const char* changed;  // options beside the same port and code
  bool codes;
  bool allowedWrites;
  const char* kept;  // the settings kept, joined by ","
};

TEST(Reload, InPlaceWhatDoesNotTouchTheLineTheRestKept) {
  const ReloadCase cases[] = {
      {"nothing", "", false, false, ""},
      {"codes", "M11", true, false, ""},
      // The codes in turn stay; one at its period is added.
      {"a code at its period", "M09 F00@1s", true, false, ""},
      {"allowed writes", "--mqtt mqtt://b --mqtt-allow-write S05", false, true, "mqtt"},
      {"the port's speed", "-b 19200", false, false, "baud"},
      {"framing", "-P odd -s 2", false, false, "parity,stop-bits"},
      {"stations", "-a 1,2", false, false, "station"},
      {"timing", "-o 0.2 --retries 5", false, false, "retries,timeout"},
      {"the broker", "--mqtt mqtt://other", false, false, "mqtt"},
      // What the state file of the broker's configs is, a restart decides.
      {"the state directory", "--mqtt mqtt://b --mqtt-state-dir /srv/gw", false, false,
       "mqtt,mqtt-state-dir"},
      {"codes and speed", "-b 4800 M12", true, false, "baud"},
      // Its peers are connected to the socket where it is.
      {"the control socket", "--control /run/frenic/line2/control", false, false, "control"},
  };
  const QStringList base{QStringLiteral("-p"), QStringLiteral("/dev/ttyUSB0")};
  const HostOptions running = Parsed(base + QStringList{QStringLiteral("M09")});
  for (const ReloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList changed = QString::fromLatin1(c.changed).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A run reading M09 keeps M09 unless the case names other codes.
    const bool namesCodes = c.codes;
    if (!namesCodes) changed << QStringLiteral("M09");
    const ReloadPlan plan = PlanReload(running, Parsed(base + changed));
    EXPECT_EQ(c.codes, plan.codesChange);
    EXPECT_EQ(c.allowedWrites, plan.allowedWritesChange);
    QStringList kept = plan.kept;
    kept.sort();
    EXPECT_EQ(QString::fromLatin1(c.kept), kept.join(QLatin1Char(',')));
  }
}

}  // namespace
}  // namespace host
