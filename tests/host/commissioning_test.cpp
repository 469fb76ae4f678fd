// The commissioning options as frenic-poll takes them, and the time left of the progress bar.
#include "commissioning/commissioning.h"

#include <gtest/gtest.h>

#include "app/host_options.h"

namespace host {
namespace {

QStringList Split(const char* text) {
  return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TEST(CommissioningOptions, EachActionTakesItsFileAndRunsWithoutCodes) {
  struct Case {
    const char* arguments;
    CommissioningAction action;
    bool force;
    bool dryRun;
  };
  const Case cases[] = {
      {"--backup a.json", CommissioningAction::Backup, false, false},
      {"--diff=a.json", CommissioningAction::Diff, false, false},
      {"--restore a.json --force", CommissioningAction::Restore, true, false},
      {"--dry-run --restore a.json", CommissioningAction::Restore, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ParsedOptions parsed = ParseOptions(Split("-p /dev/ttyUSB0 -a 4") + Split(c.arguments));
    ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
    EXPECT_EQ(c.action, parsed.options.commissioning.action);
    EXPECT_EQ(QStringLiteral("a.json"), parsed.options.commissioning.file);
    EXPECT_EQ(c.force, parsed.options.commissioning.force);
    EXPECT_EQ(c.dryRun, parsed.options.commissioning.dryRun);
    EXPECT_EQ(QList<qint32>{4}, parsed.options.stations);
  }
}

TEST(CommissioningOptions, RefusedWithWhatToFix) {
  struct Case {
    const char* arguments;
    const char* says;
  };
  const Case cases[] = {
      {"-p /dev/ttyUSB0 --backup a.json --diff b.json", "one of --backup, --diff and --restore"},
      {"-p /dev/ttyUSB0 --diff a.json --force", "--force and --dry-run go with --restore"},
      {"-p /dev/ttyUSB0 --backup a.json --dry-run", "--force and --dry-run go with --restore"},
      {"-p /dev/ttyUSB0 --backup a.json M09", "run on their own"},
      {"-p /dev/ttyUSB0 --restore a.json --write S06=1", "run on their own"},
      {"-p /dev/ttyUSB0 --backup", "value after '--backup'"},
      {"--backup a.json", "no line to poll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ParsedOptions parsed = ParseOptions(Split(c.arguments));
    EXPECT_FALSE(parsed.ok);
    EXPECT_TRUE(parsed.error.contains(QString::fromLatin1(c.says))) << parsed.error.toStdString();
  }
}

TEST(CommissioningOptions, TheHelpNamesEveryOption) {
  const QString help = HelpText();
  for (const CommissioningOption& option : CommissioningOptions()) {
    EXPECT_TRUE(help.contains(QStringLiteral("--") + QLatin1String(option.name))) << option.name;
  }
}

TEST(CommissioningProgress, TimeLeftFromTheRateSoFar) {
  EXPECT_EQ(QStringLiteral("?"), TimeLeft(5000, 0, 350)) << "no rate before the first code";
  EXPECT_EQ(QStringLiteral("0:10"), TimeLeft(10000, 10, 20));
  EXPECT_EQ(QStringLiteral("1:05"), TimeLeft(6500, 10, 110));
  EXPECT_EQ(QStringLiteral("0:01"), TimeLeft(10, 1, 2)) << "a part of a second shows as one";
  EXPECT_EQ(QStringLiteral("0:00"), TimeLeft(9000, 350, 350));
}

}  // namespace
}  // namespace host
