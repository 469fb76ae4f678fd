// The commissioning options as frenic-poll takes them, the reads that must agree before a value
// is taken, and the time left of the progress bar.
#include "commissioning/commissioning.h"

#include <gtest/gtest.h>

#include <ostream>

#include "app/host_options.h"

namespace host {
namespace {

// Splits at every space and knows no quotes, so an argument in the tables below cannot contain a
// space.
QStringList Split(const char* text) {
  return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

TEST(CommissioningOptions, EachActionTakesItsFileAndRunsWithoutCodes) {
  struct Case {
    const char* arguments;
    CommissioningAction action;
    bool force;
    bool dryRun;
    bool singleRead;
  };
  // The rows also vary the form: the file after a space or after =, and the extra options before
  // or after the action. All must give the same kind of result.
  const Case cases[] = {
      {"--backup a.json", CommissioningAction::Backup, false, false, false},
      {"--diff=a.json", CommissioningAction::Diff, false, false, false},
      {"--restore a.json --force", CommissioningAction::Restore, true, false, false},
      {"--dry-run --restore a.json", CommissioningAction::Restore, false, true, false},
      {"--backup a.json --single-read", CommissioningAction::Backup, false, false, true},
      {"--single-read --diff a.json", CommissioningAction::Diff, false, false, true},
      {"--restore a.json --single-read", CommissioningAction::Restore, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // The line and station come first in each row and no code is named. Station 4 is checked at
    // the end, so an action that swallowed or reset the other options would fail.
    const ParsedOptions parsed = ParseOptions(Split("-p /dev/ttyUSB0 -a 4") + Split(c.arguments));
    ASSERT_TRUE(parsed.ok) << parsed.error.toStdString();
    EXPECT_EQ(c.action, parsed.options.commissioning.action);
    EXPECT_EQ(QStringLiteral("a.json"), parsed.options.commissioning.file);
    EXPECT_EQ(c.force, parsed.options.commissioning.force);
    EXPECT_EQ(c.dryRun, parsed.options.commissioning.dryRun);
    EXPECT_EQ(c.singleRead, parsed.options.commissioning.singleRead);
    EXPECT_EQ(QList<qint32>{4}, parsed.options.stations);
  }
}

TEST(CommissioningOptions, RefusedWithWhatToFix) {
  struct Case {
    const char* arguments;
    const char* says;
  };
  // Each row breaks one rule and gives a part of the message it must lead to. The texts name the
  // options concerned, so a refusal for some other reason does not pass.
  const Case cases[] = {
      {"-p /dev/ttyUSB0 --backup a.json --diff b.json", "one of --backup, --diff and --restore"},
      {"-p /dev/ttyUSB0 --diff a.json --force", "--force and --dry-run go with --restore"},
      {"-p /dev/ttyUSB0 --backup a.json --dry-run", "--force and --dry-run go with --restore"},
      {"-p /dev/ttyUSB0 --backup a.json M09", "run on their own"},
      {"-p /dev/ttyUSB0 --restore a.json --write S06=1", "run on their own"},
      {"-p /dev/ttyUSB0 --backup", "value after '--backup'"},
      {"--backup a.json", "no line to poll"},
      {"-p /dev/ttyUSB0 --single-read M09", "--single-read goes with --backup, --diff or"},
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
  // Goes through the program's own list of options, so one added there without a line in the help
  // fails here.
  for (const CommissioningOption& option : CommissioningOptions()) {
    EXPECT_TRUE(help.contains(QStringLiteral("--") + QLatin1String(option.name))) << option.name;
  }
}

// What one read of a code gives, for a script of reads.
CodeRead Value(quint16 raw) { return {CodeRead::Kind::Value, raw, {}}; }
// Stands for NAK 78, the answer for a code this model does not have. Raw is 0 and the problem is
// empty, as the test compares all three fields.
CodeRead Absent() { return {CodeRead::Kind::Absent, 0, {}}; }
CodeRead GivenUp(const char* problem) {
  return {CodeRead::Kind::Failed, 0, QString::fromLatin1(problem)};
}

struct AgreementCase {
  const char* name;
  // False stands for --single-read: one read decides, as there is nothing to compare it with.
  bool twice;
  QList<CodeRead> script;  // what each read gives, in order
  CodeRead taken;          // what the code is taken as
  // Checked as well as the result, because each read is a request on the line. Two reads that
  // agree must not lead to a third, and three that disagree must not lead to a fourth.
  qsizetype readsMade;
};
void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.name; }

// H30's 0x04CE read as 0x14CD passes the check sum: a 0 to 1 and an E to D cancel.
const AgreementCase kAgreements[] = {
    {"TwoAgree", true, {Value(0x04CE), Value(0x04CE)}, Value(0x04CE), 2},
    {"OnceTakesWhateverCame", false, {Value(0x14CD)}, Value(0x14CD), 1},
    {"TheSecondFlippedTheThirdSidesWithTheFirst",
     true,
     {Value(0x04CE), Value(0x14CD), Value(0x04CE)},
     Value(0x04CE),
     3},
    {"TheFirstFlippedTheThirdSidesWithTheSecond",
     true,
     {Value(0x14CD), Value(0x04CE), Value(0x04CE)},
     Value(0x04CE),
     3},
    {"ThreeDisagree",
     true,
     {Value(0x04CE), Value(0x14CD), Value(0x04CF)},
     GivenUp("reads disagree: 0x04CE, 0x14CD, 0x04CF"),
     3},
    {"NotOnThisModelIsAnAnswerAtOnce", true, {Absent()}, Absent(), 1},
    {"AValueAndANak78Disagree",
     true,
     {Value(0x0001), Absent(), Value(0x0002)},
     GivenUp("reads disagree: 0x0001, NAK 78, 0x0002"),
     3},
    {"AGiveUpFirstEndsIt", true, {GivenUp("no reply")}, GivenUp("no reply"), 1},
    {"AGiveUpOnTheSecondReadIsNoAgreement",
     true,
     {Value(0x04CE), GivenUp("not read: the run was stopped")},
     GivenUp("not read: the run was stopped"),
     2},
    {"AGiveUpOnTheThirdReadDecidesNothing",
     true,
     {Value(0x04CE), Value(0x14CD), GivenUp("no reply")},
     GivenUp("no reply"),
     3},
};

class AgreedReadTest : public testing::TestWithParam<AgreementCase> {};

TEST_P(AgreedReadTest, TakesAValueOnlyWhenTwoReadsAgree) {
  const AgreementCase& c = GetParam();
  qsizetype made = 0;
  const CodeRead taken = AgreedRead(
      [&] {
        // A read past the script fails the test and gives up, rather than indexing past the end of
        // the list. A give-up ends AgreedRead, as the rows above require, so the test does not go
        // on asking.
        if (made >= c.script.size()) {
          ADD_FAILURE() << "read " << made + 1 << " was not expected";
          return GivenUp("past the script");
        }
        // made is both the place in the script and the count of reads. A run that stops too early
        // is therefore caught by the last check.
        return c.script.at(made++);
      },
      c.twice);
  EXPECT_EQ(c.taken.kind, taken.kind);
  EXPECT_EQ(c.taken.raw, taken.raw);
  EXPECT_EQ(c.taken.problem, taken.problem);
  EXPECT_EQ(c.readsMade, made);
}

INSTANTIATE_TEST_SUITE_P(CommissioningReads, AgreedReadTest, testing::ValuesIn(kAgreements),
                         [](const testing::TestParamInfo<AgreementCase>& row) {
                           return std::string(row.param.name);
                         });

// The arguments are the milliseconds gone, the codes done and all codes. For example 6500 ms for
// 10 of 110 codes is 650 ms a code, and the 100 left take 65 s, shown as 1:05.
TEST(CommissioningProgress, TimeLeftFromTheRateSoFar) {
  EXPECT_EQ(QStringLiteral("?"), TimeLeft(5000, 0, 350)) << "no rate before the first code";
  EXPECT_EQ(QStringLiteral("0:10"), TimeLeft(10000, 10, 20));
  EXPECT_EQ(QStringLiteral("1:05"), TimeLeft(6500, 10, 110));
  // One code took 10 ms and one is left, so 10 ms remain and are rounded up to a second. With
  // nothing left, as in the next check, it must still be 0:00.
  EXPECT_EQ(QStringLiteral("0:01"), TimeLeft(10, 1, 2)) << "a part of a second shows as one";
  EXPECT_EQ(QStringLiteral("0:00"), TimeLeft(9000, 350, 350));
}

}  // namespace
}  // namespace host
