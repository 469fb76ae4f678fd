// The catalogue of codes as data: the built-in one holds what the host knows and says where a fact
// is not known; a site's file adds or replaces codes whole; a file that is not right is refused
// with the file, the line and the field, and changes nothing; the installed file is read from the
// program's directory, and its absence leaves the built-in one.
#include "codes/code_catalogue.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <ostream>

#include "built_in_codes.h"  // kBuiltInCodes: the text the built-in table was made from
#include "codes/function_codes.h"

namespace host {
namespace {

constexpr const char* kHeader =
    "code\tname\tkind\tunit\tstep\tsigned\trange\twritable\tstopped\tnames\twarning\n";

// Puts the line of field names in front of the given lines, since a text without it is refused
// whatever its codes say. The cases below then vary only the code lines.
QString File(const char* lines) {
  return QString::fromLatin1(kHeader) + QString::fromLatin1(lines);
}

// Turns a group letter into the area number that Find takes. Some tests below pass the number
// directly: 0 is F and 6 is o.
qint32 Area(char letter) { return AreaOfLetter(QLatin1Char(letter)); }

TEST(BuiltInCodes, NameTheCodesThatShowedBareNumbers) {
  const CodeCatalogue codes = CodeCatalogue::BuiltIn();
  const struct {
    char group;
    int number;
    const char* name;
  } named[] = {
      {'E', 10, "acceleration time 2"}, {'F', 1, "frequency command 1"},
      {'F', 2, "operation method"},     {'F', 4, "base frequency"},
      {'F', 5, "rated voltage"},        {'F', 6, "maximum voltage"},
      {'F', 9, "torque boost"},         {'H', 31, "station address"},
      {'H', 34, "line speed"},
  };
  for (const auto& c : named) {
    SCOPED_TRACE(testing::Message() << c.group << c.number);
    const CodeInfo* code = codes.Find(Area(c.group), c.number);
    // ASSERT ends the whole test here, not just this turn of the loop, because the next line reads
    // through the pointer.
    ASSERT_NE(nullptr, code);
    // Only the start of the name is compared, so the catalogue may add more words after it.
    EXPECT_TRUE(code->name.startsWith(QLatin1String(c.name))) << code->name.toStdString();
  }
}

TEST(BuiltInCodes, HoldTheFactsOfTheCommandCodes) {
  const CodeCatalogue codes = CodeCatalogue::BuiltIn();
  const CodeInfo* frequency = codes.Find(Area('S'), 5);
  ASSERT_NE(nullptr, frequency);
  EXPECT_EQ(CodeKind::Number, frequency->kind);
  EXPECT_EQ(QStringLiteral("Hz"), frequency->unit);
  // The step is held as a multiplier and a count of decimals: 1 with 2 decimals is 0.01 Hz.
  EXPECT_EQ(1, frequency->multiplier);
  EXPECT_EQ(2, frequency->decimals);
  ASSERT_TRUE(frequency->range.has_value());
  EXPECT_EQ(0, frequency->range->low);
  // Range limits are counted in steps, not in the unit: 40000 steps of 0.01 Hz are the 400.00 Hz
  // of the text below.
  EXPECT_EQ(40000, frequency->range->high);
  EXPECT_EQ(QByteArray("0.00 to 400.00 Hz"), frequency->range->what);
  EXPECT_EQ(Fact::No, frequency->onlyStopped);  // the frequency is changed while running

  const CodeInfo* perUnit = codes.Find(Area('S'), 1);
  ASSERT_NE(nullptr, perUnit);
  EXPECT_TRUE(perUnit->isSigned);
  EXPECT_EQ(5, perUnit->multiplier);  // 0.005 %
  EXPECT_EQ(3, perUnit->decimals);
  // In steps of 0.005 % this is -20000 * 0.005 = -100 %, which needs the signed reading of the
  // word checked above.
  EXPECT_EQ(-20000, perUnit->range->low);

  const CodeInfo* run = codes.Find(Area('S'), 6);
  ASSERT_NE(nullptr, run);
  EXPECT_EQ(CodeKind::Bits, run->kind);
  // The name for the word in which no bit is set, so it belongs to no single bit and is held apart
  // from the bit names.
  EXPECT_EQ(QStringLiteral("STOP"), run->noneName);
  // Bits 0 to 10 are FWD, REV and X1 to X9 (0x07FF) and bit 15 is RST (0x8000). Bits 11 to 14 have
  // no name, so the mask leaves them out.
  EXPECT_EQ(0x87FF, run->range->bits);  // FWD REV X1-X9 RST

  const CodeInfo* output = codes.Find(Area('M'), 9);
  ASSERT_NE(nullptr, output);
  EXPECT_EQ(Fact::No, output->writable);
  EXPECT_FALSE(output->range.has_value());
}

// The program takes the table the build made; a site's file is read by the parser. Both must
// say the same of every code, field for field, or a code would read one way built in and
// another way from an installed copy of the same file.
TEST(BuiltInCodes, TableIsWhatTheParserReadsInTheFile) {
  // Starts empty rather than from the built-in table, so every code compared below came through
  // the parser.
  CodeCatalogue parsed;
  QString error;
  ASSERT_TRUE(parsed.Add(QString::fromUtf8(kBuiltInCodes), QStringLiteral("codes.tsv"), &error))
      << error.toStdString();
  const QList<CodeInfo> table = CodeCatalogue::BuiltIn().Codes();
  const QList<CodeInfo> read = parsed.Codes();
  // The lists are compared by index, so they must also agree in order. A difference in length
  // stops the test before at() can run past the end of the shorter one.
  ASSERT_EQ(read.size(), table.size());
  for (qsizetype index = 0; index < read.size(); ++index) {
    const CodeInfo& want = read.at(index);
    const CodeInfo& got = table.at(index);
    SCOPED_TRACE(testing::Message() << CodeName(want.area, want.number).toStdString());
    EXPECT_EQ(want.area, got.area);
    EXPECT_EQ(want.number, got.number);
    // Texts are compared as std::string so that a mismatch prints readably.
    EXPECT_EQ(want.name.toStdString(), got.name.toStdString());
    // A null and an empty QString both become "" in the line above, so this difference has to be
    // checked by itself.
    EXPECT_EQ(want.name.isNull(), got.name.isNull());
    EXPECT_EQ(want.kind, got.kind);
    EXPECT_EQ(want.unit.toStdString(), got.unit.toStdString());
    EXPECT_EQ(want.multiplier, got.multiplier);
    EXPECT_EQ(want.decimals, got.decimals);
    EXPECT_EQ(want.isSigned, got.isSigned);
    // Fatal, because the block below reads got.range whenever want.range is set.
    ASSERT_EQ(want.range.has_value(), got.range.has_value());
    if (want.range) {
      EXPECT_EQ(want.range->low, got.range->low);
      EXPECT_EQ(want.range->high, got.range->high);
      EXPECT_EQ(want.range->bits, got.range->bits);
      EXPECT_EQ(want.range->what.toStdString(), got.range->what.toStdString());
    }
    EXPECT_EQ(want.writable, got.writable);
    EXPECT_EQ(want.onlyStopped, got.onlyStopped);
    // Fatal for the same reason as the count of codes: the loop indexes both lists by the size of
    // one.
    ASSERT_EQ(want.names.size(), got.names.size());
    for (qsizetype name = 0; name < want.names.size(); ++name) {
      EXPECT_EQ(want.names.at(name).value, got.names.at(name).value);
      EXPECT_EQ(want.names.at(name).name.toStdString(), got.names.at(name).name.toStdString());
    }
    EXPECT_EQ(want.noneName.toStdString(), got.noneName.toStdString());
    EXPECT_EQ(want.warning.toStdString(), got.warning.toStdString());
  }
}

TEST(BuiltInCodes, SayWhatIsNotKnownInsteadOfGuessing) {
  const CodeCatalogue codes = CodeCatalogue::BuiltIn();
  // The current levels and motor constants: their ranges depend on the unit's rating.
  for (const auto& [group, number] : {std::pair{'F', 11}, {'P', 3}, {'P', 7}, {'E', 40}}) {
    SCOPED_TRACE(testing::Message() << group << number);
    const CodeInfo* code = codes.Find(Area(group), number);
    ASSERT_NE(nullptr, code);
    // An unknown range is an absent one, not a range as wide as the word, so a caller can tell the
    // two apart.
    EXPECT_FALSE(code->range.has_value());
    // Unknown is a third answer beside yes and no. S05 above, known to be changeable while
    // running, holds No instead.
    EXPECT_EQ(Fact::Unknown, code->onlyStopped);
  }
  EXPECT_EQ(nullptr, codes.Find(Area('F'), 19));  // a gap in the list: not on these models
}

TEST(BuiltInCodes, WarnOfTheCodesThatMoveTheUnitOffTheLine) {
  const CodeCatalogue codes = CodeCatalogue::BuiltIn();
  EXPECT_TRUE(codes.Find(Area('H'), 31)->warning.contains(QLatin1String("station address")));
  EXPECT_TRUE(codes.Find(Area('H'), 34)->warning.contains(QLatin1String("line speed")));
  // H35, H36 and H37 share the word "framing" in their warnings, so one check serves them all.
  for (int number : {35, 36, 37}) {
    EXPECT_TRUE(codes.Find(Area('H'), number)->warning.contains(QLatin1String("framing")))
        << "H" << number;
  }
  EXPECT_TRUE(codes.Find(Area('H'), 3)->warning.contains(QLatin1String("factory")));
  EXPECT_TRUE(codes.Find(Area('P'), 4)->warning.contains(QLatin1String("motor")));
  // The counterexample: a code without a warning has an empty text, which shows that the checks
  // above do not pass for just any code.
  EXPECT_TRUE(codes.Find(Area('F'), 7)->warning.isEmpty());
}

TEST(SiteCodes, AddACodeAndReplaceOneWhole) {
  CodeCatalogue codes = CodeCatalogue::BuiltIn();
  const qsizetype before = codes.size();
  QString error;
  // In these lines "-" stands for a field that does not apply or is empty, and "?" for a fact that
  // is not known. The comment line is skipped but still counts as a line of the file.
  ASSERT_TRUE(codes.Add(File("# this site's pump limits the frequency command\n"
                             "S05\tpump speed\tnumber\tHz\t0.01\tno\t0.00..60.00\tyes\tno\t-\t-\n"
                             "F49\tsite code\tword\t-\t-\tno\t?\t?\t?\t-\t-\n"),
                        QStringLiteral("site.tsv"), &error))
      << error.toStdString();
  // Two codes are given but the count grows by one: S05 takes the place of the built-in entry and
  // only F49 is new.
  EXPECT_EQ(before + 1, codes.size());
  const CodeInfo* pump = codes.Find(Area('S'), 5);
  EXPECT_EQ(QStringLiteral("pump speed"), pump->name);
  // 60.00 Hz at a step of 0.01 is 6000 steps. The built-in limit of 40000 is gone with the rest of
  // the old entry.
  EXPECT_EQ(6000, pump->range->high);
  EXPECT_EQ(QStringLiteral("site code"), codes.Find(Area('F'), 49)->name);
  EXPECT_EQ(QStringLiteral("acceleration time"), codes.Find(Area('F'), 7)->name);  // untouched
}

// A code of several words is known only when every word is a code of the catalogue: F07:2 is
// F07 and F08, each a line of its own; a site's line makes a code known.
TEST(CodeCatalogueKnows, EveryWordOfACode) {
  CodeCatalogue codes = CodeCatalogue::BuiltIn();
  struct KnownCase {
    const char* name;
    char group;
    qint32 number;
    qint32 words;
    qint32 firstUnknown;  // -1: every word is known
  };
  const KnownCase cases[] = {
      {"one", 'M', 9, 1, -1},
      {"twoWords", 'F', 7, 2, -1},
      {"misspelt", 'M', 99, 1, 99},
      {"theSecondWordIsNone", 'F', 18, 2, 19},  // F19 is no code of these units
      {"aGapInside", 'F', 17, 3, 19},
      {"aGroupWithoutCodes", 'o', 1, 1, 1},
      {"aCommandCodeTheUnitsDoNotHave", 'S', 2, 1, 2},
  };
  for (const KnownCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is the number of the first missing word, not its offset. Three words from F17 are
    // F17, F18 and F19; the first two are known, so the result is 19, not 2.
    EXPECT_EQ(c.firstUnknown, codes.FirstUnknown(Area(c.group), c.number, c.words));
  }
  QString error;
  ASSERT_TRUE(codes.Add(File("o01\toption card function\tword\t-\t-\tno\t?\t?\t?\t-\t-\n"),
                        QStringLiteral("site.tsv"), &error))
      << error.toStdString();
  EXPECT_EQ(-1, codes.FirstUnknown(Area('o'), 1, 1));
  // The site's line made only o01 known. A write or read of two words also touches o02, so 2 is
  // returned.
  EXPECT_EQ(2, codes.FirstUnknown(Area('o'), 1, 2));
}

TEST(SiteCodes, TakeWindowsLineEndsAndAnUpperCaseO) {
  CodeCatalogue codes;
  QString error;
  // The line of field names gets the Windows ending as well. A carriage return left on would turn
  // its last name into "warning\r" and the last field of the code into "-\r".
  ASSERT_TRUE(
      codes.Add(QString::fromLatin1(kHeader).replace(QLatin1String("\n"), QLatin1String("\r\n")) +
                    QStringLiteral("O01\tcard code\tword\t-\t-\tno\t0..3\tyes\t?\t-\t-\r\n"),
                QStringLiteral("site.tsv"), &error))
      << error.toStdString();
  // Area 6 is the group written with a small o elsewhere, so O01 and o01 are one code.
  ASSERT_NE(nullptr, codes.Find(6, 1));
  EXPECT_EQ(3, codes.Find(6, 1)->range->high);
}

// One faulty text and the part of the message it must bring. Where a row gives only the field, the
// file and line are left unchecked.
struct BadFileCase {
  const char* name;
  const char* lines;  // after the line of field names, which is line 1
  const char* place;  // what the message names
};
// GoogleTest finds this by argument lookup and prints the row's name; without it a failure would
// show the bytes of the struct.
void PrintTo(const BadFileCase& c, std::ostream* out) { *out << c.name; }

// Most rows spoil one field of a line that would otherwise be read. Some limits follow from the
// step: 700 Hz at 0.01 is 70000, more than the 65535 a word holds, and 0.005 is half a step. In
// CodeTwice the line of names is 1, the codes are 2 and 4, and the comment between them counts as
// 3.
const BadFileCase kBadFiles[] = {
    {"TooFewFields", "S05\tx\tnumber\tHz\t0.01\tno\t0..1\tyes\tno\t-\n", "site.tsv:2: 10 fields"},
    {"SpacesForTabs", "S05 x number Hz 0.01 no 0..1 yes no - -\n", "site.tsv:2: 1 fields"},
    {"NoSuchGroup", "X05\tx\tnumber\tHz\t0.01\tno\t0..1\tyes\tno\t-\t-\n",
     "site.tsv:2: field 'code': 'X05'"},
    {"OneDigit", "S5\tx\tnumber\tHz\t0.01\tno\t0..1\tyes\tno\t-\t-\n", "field 'code': 'S5'"},
    {"UnknownKind", "S05\tx\tnumbr\tHz\t0.01\tno\t0..1\tyes\tno\t-\t-\n", "field 'kind': 'numbr'"},
    {"StepOfZero", "S05\tx\tnumber\tHz\t0.00\tno\t0..1\tyes\tno\t-\t-\n", "field 'step': '0.00'"},
    {"StepNotANumber", "S05\tx\tnumber\tHz\tfine\tno\t0..1\tyes\tno\t-\t-\n",
     "field 'step': 'fine'"},
    {"StepOfBits", "S06\tx\tbits\t-\t0.1\tno\t-\tyes\tno\tbit0=FWD\t-\n", "field 'step': '0.1'"},
    {"SignedNeitherYesNorNo", "S05\tx\tnumber\tHz\t0.01\tmaybe\t0..1\tyes\tno\t-\t-\n",
     "field 'signed': 'maybe'"},
    {"RangeNotNumbers", "S05\tx\tnumber\tHz\t0.01\tno\t0..x\tyes\tno\t-\t-\n",
     "field 'range': '0..x'"},
    {"RangeWithoutDots", "S05\tx\tnumber\tHz\t0.01\tno\t0-400\tyes\tno\t-\t-\n",
     "field 'range': '0-400'"},
    {"RangeBackwards", "S05\tx\tnumber\tHz\t0.01\tno\t400..0\tyes\tno\t-\t-\n",
     "field 'range': '400..0'"},
    {"RangeFinerThanTheStep", "S05\tx\tnumber\tHz\t0.01\tno\t0.005..1\tyes\tno\t-\t-\n",
     "field 'range': '0.005..1'"},
    {"RangeBeyondTheWord", "S05\tx\tnumber\tHz\t0.01\tno\t0..700\tyes\tno\t-\t-\n",
     "field 'range': '0..700'"},
    {"NegativeRangeOfUnsigned", "S05\tx\tnumber\tHz\t0.01\tno\t-1..1\tyes\tno\t-\t-\n",
     "field 'range': '-1..1'"},
    {"RangeOfBits", "S06\tx\tbits\t-\t-\tno\t0..3\tyes\tno\tbit0=FWD\t-\n",
     "field 'range': '0..3'"},
    {"WritableUnclear", "S05\tx\tnumber\tHz\t0.01\tno\t0..1\tperhaps\tno\t-\t-\n",
     "field 'writable': 'perhaps'"},
    {"StoppedUnclear", "S05\tx\tnumber\tHz\t0.01\tno\t0..1\tyes\tsometimes\t-\t-\n",
     "field 'stopped': 'sometimes'"},
    {"BitBeyondTheWord", "S06\tx\tbits\t-\t-\tno\t-\tyes\tno\tbit16=JOG\t-\n",
     "field 'names': 'bit16=JOG'"},
    {"BitNameTwice", "S06\tx\tbits\t-\t-\tno\t-\tyes\tno\tbit0=FWD bit1=FWD\t-\n", "field 'names'"},
    {"BitNameThatIsANumber", "S06\tx\tbits\t-\t-\tno\t-\tyes\tno\tbit0=1\t-\n", "field 'names'"},
    {"NamesOfANumber", "S05\tx\tnumber\tHz\t0.01\tno\t0..1\tyes\tno\t0=off\t-\n",
     "field 'names': '0=off'"},
    {"CodeTwice",
     "S05\tx\tnumber\tHz\t0.01\tno\t0..1\tyes\tno\t-\t-\n"
     "# a comment between them\n"
     "S05\ty\tnumber\tHz\t0.01\tno\t0..2\tyes\tno\t-\t-\n",
     "site.tsv:4: field 'code': 'S05' is given twice (first at line 2)"},
};

class BadCatalogueTest : public testing::TestWithParam<BadFileCase> {};

TEST_P(BadCatalogueTest, RefusedWithTheFileLineAndFieldAndNothingChanged) {
  const BadFileCase& c = GetParam();
  CodeCatalogue codes = CodeCatalogue::BuiltIn();
  QString error;
  ASSERT_FALSE(codes.Add(File(c.lines), QStringLiteral("site.tsv"), &error));
  EXPECT_TRUE(error.contains(QLatin1String(c.place))) << error.toStdString();
  // The size alone would miss a replaced entry, as S05 is already in the table; the name below
  // covers that.
  EXPECT_EQ(CodeCatalogue::BuiltIn().size(), codes.size());
  // CodeTwice matters most here: its first S05 line is good, so a parser that stored each line as
  // it read it would leave the name "x" behind.
  EXPECT_EQ(QStringLiteral("frequency command"), codes.Find(Area('S'), 5)->name);
}

INSTANTIATE_TEST_SUITE_P(CodeCatalogue, BadCatalogueTest, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFileCase>& row) {
                           // The row's name becomes part of the test's name, so it must be unique
                           // and made of letters, digits or underscores.
                           return std::string(row.param.name);
                         });

TEST(CodeCatalogueFile, WithoutTheLineOfFieldsIsRefused) {
  CodeCatalogue codes;
  QString error;
  EXPECT_FALSE(
      codes.Add(QStringLiteral("# codes\nS05\tx\tnumber\tHz\t0.01\tno\t0..1\tyes\tno\t-\t-\n"),
                QStringLiteral("site.tsv"), &error));
  EXPECT_TRUE(error.contains(QLatin1String("site.tsv:2: the first line that is not a comment")))
      << error.toStdString();
  // With only comments there is no line to blame, but the text is still refused and the message
  // still names the file.
  EXPECT_FALSE(codes.Add(QStringLiteral("# nothing here\n"), QStringLiteral("empty.tsv"), &error));
  EXPECT_TRUE(error.contains(QLatin1String("empty.tsv"))) << error.toStdString();
}

TEST(CodeCatalogueFile, ThatCannotBeReadIsNamed) {
  CodeCatalogue codes;
  QString error;
  EXPECT_FALSE(codes.AddFile(QStringLiteral("/nonexistent/site.tsv"), &error));
  EXPECT_TRUE(error.startsWith(QLatin1String("/nonexistent/site.tsv: cannot be read")))
      << error.toStdString();
}

// A prefix laid out as installed: bin/ beside share/frenic/codes.tsv.
class InstalledCodesTest : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running. The directory share/frenic is made for
  // every test, so the test of a missing file lacks only codes.tsv itself.
  void SetUp() override {
    ASSERT_TRUE(prefix.isValid());
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("share/frenic")));
  }
  // The file is closed when the QFile goes out of scope, so its text is on disk before
  // InstalledCodes reads it. A failed ASSERT leaves only this helper; the calling test goes on.
  void Install(const QString& text) {
    QFile file(prefix.filePath(QStringLiteral("share/frenic/codes.tsv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }
  QString BinDirectory() const { return prefix.filePath(QStringLiteral("bin")); }

  // Each test has its own fixture and so its own directory, removed with its contents at the end.
  // No installed file can reach the next test.
  QTemporaryDir prefix;
};

TEST_F(InstalledCodesTest, MissingLeavesTheBuiltInOnes) {
  QString warning;
  const CodeCatalogue codes = InstalledCodes(BinDirectory(), &warning);
  // A missing file is an ordinary case and gives no warning, unlike a file that is there but
  // refused.
  EXPECT_TRUE(warning.isEmpty());
  EXPECT_EQ(CodeCatalogue::BuiltIn().size(), codes.size());
}

TEST_F(InstalledCodesTest, PresentIsRead) {
  Install(File("F07\tramp up\tnumber\ts\t0.1\tno\t0.0..3600.0\tyes\t?\t-\t-\n"));
  QString warning;
  const CodeCatalogue codes = InstalledCodes(BinDirectory(), &warning);
  EXPECT_TRUE(warning.isEmpty()) << warning.toStdString();
  EXPECT_EQ(QStringLiteral("ramp up"), codes.Find(0, 7)->name);
}

TEST_F(InstalledCodesTest, RefusedLeavesTheBuiltInOnesAndSaysWhy) {
  Install(File("F07\tramp up\tnumber\ts\tfine\tno\t?\tyes\t?\t-\t-\n"));
  QString warning;
  const CodeCatalogue codes = InstalledCodes(BinDirectory(), &warning);
  EXPECT_TRUE(warning.contains(QLatin1String("share/frenic/codes.tsv:2: field 'step'")))
      << warning.toStdString();
  // The name "ramp up" stood before the bad field on the same line, and it is not taken either.
  EXPECT_EQ(QStringLiteral("acceleration time"), codes.Find(0, 7)->name);
}

}  // namespace
}  // namespace host
