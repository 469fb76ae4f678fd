// --backup, --diff and --restore of frenic-poll, the program, against the inverter simulator
// over a real pseudo-terminal pair: the backup holds what the simulator holds, codes changed
// through its control channel show in the diff and are written back by the restore, after which
// the diff shows nothing; the simulator's refusals are reported and the run goes on; a bad file
// is refused before anything goes on the line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTextStream>
#include <atomic>
#include <ostream>

#include "codes/function_codes.h"
#include "commissioning/commissioning.h"
#include "commissioning/parameter_file.h"
#include "embedded_simulator.h"
#include "host_process.h"
#include "link/driver_module.h"

namespace host {
namespace {

constexpr int kWaitMs = 60000;  // a backup takes a few seconds; this only bounds a hang

// In the tests below exit code 0 is a run with nothing left over, 1 a run that went on the line
// but found differences, refusals or unread codes, and 2 a file refused before anything was sent.
// The default of -1 is none of these, so a run that was not filled in cannot pass for a result.
struct PollRun {
  int exitCode = -1;
  QString out;
  QString err;
};

// A test starts the simulator first and then works it from two sides: Poll runs the program on the
// line, while Control changes codes without the program knowing and Image tells what the simulator
// holds. Results are judged by Image and by the file, not by the program's output alone.
class CommissioningEndToEnd : public SimulatorTest {
 protected:
  // Without arguments this is one inverter at station 1 on a line without faults. A test that also
  // needs a seed fills in SimulatorOptions itself and calls StartSimulatorWith.
  void StartSimulator(std::vector<int> stations = {1}, std::vector<std::string> faults = {}) {
    frenic_sim::SimulatorOptions options;
    options.stations = std::move(stations);
    options.faults = std::move(faults);
    StartSimulatorWith(std::move(options));
  }

  // frenic-poll on the simulator's line, run to its end.
  PollRun Poll(const QStringList& arguments, int boundMs = kWaitMs) {
    // Each call is a new process, so nothing passes from one run to the next except the file and
    // the codes the simulator holds. A diff after a restore therefore reads the inverter afresh.
    HostProcess process(Port() + arguments, boundMs);
    PollRun run;
    // Finish comes before Output and Errors, so that the text is taken from a program that has
    // ended and not from one still printing.
    run.exitCode = process.Finish();
    run.out = process.Output();
    run.err = process.Errors();
    return run;
  }

  // Reads the file with the program's own parser. The checks are EXPECT because ASSERT cannot be
  // used in a function that returns a value; after a failure the caller still gets a
  // ParameterFile, perhaps an empty one. That is why callers assert the number of inverters before
  // they take at(0).
  ParameterFile ReadBack(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    ParameterFile parsed;
    QString error;
    EXPECT_TRUE(ParseParameterFile(file.readAll(), &parsed, &error)) << error.toStdString();
    return parsed;
  }

  // ASSERT can be used here because the function returns nothing. Truncate matters where one path
  // is written several times: a short text must not keep the tail of a longer one. The file is
  // closed when the QFile goes out of scope, so the bytes are there before the program opens it.
  void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
};

// Goes into the failure messages, so that a failed expectation shows the exit code and both
// streams of the run.
std::string Show(const PollRun& run) {
  return ("exit " + QString::number(run.exitCode) + "\nstdout:\n" + run.out + "stderr:\n" + run.err)
      .toStdString();
}

// Returns a list, so a test can append further options to it with <<.
QStringList Args(const QString& option, const QString& file) { return {option, file}; }

TEST_F(CommissioningEndToEnd, TheBackupHoldsWhatTheInverterHolds) {
  StartSimulator();
  // F07 starts at 60 and o03 at 10, as the restore test below shows. Moving both first proves that
  // the backup reads the inverter and does not fill in default values.
  Control("set F07=123");
  Control("set o03=20");
  const QString path = FilePath("backup.json");
  const PollRun run = Poll(Args(QStringLiteral("--backup"), path));
  ASSERT_EQ(0, run.exitCode) << Show(run);

  const ParameterFile file = ReadBack(path);
  EXPECT_EQ(kParameterFileFormat, file.format);
  EXPECT_TRUE(file.tool.startsWith(QStringLiteral("frenic-poll ")));
  EXPECT_FALSE(file.written.isEmpty());
  // The file also records the line it was read over. No speed or framing is passed here, so these
  // are the settings the program uses by itself.
  EXPECT_EQ(9600, file.baud);
  EXPECT_EQ(QStringLiteral("8E1"), file.framing);
  ASSERT_EQ(1, file.inverters.size());
  const SavedInverter& inverter = file.inverters.at(0);
  EXPECT_EQ(1, inverter.station);
  EXPECT_TRUE(inverter.complete);
  EXPECT_TRUE(inverter.failed.isEmpty());
  // Every code saved or listed as not on this model, each once: 7 groups of 50 numbers.
  EXPECT_EQ(7 * 50, inverter.codes.size() + inverter.absent.size());
  // Area 0 in a CodeKey is group F, so {0, 19} is F19. F03, checked next, exists on this model and
  // must not be listed as absent.
  EXPECT_TRUE(inverter.absent.contains(CodeKey{0, 19})) << "F19 answers NAK 78";
  EXPECT_FALSE(inverter.absent.contains(CodeKey{0, 3}));
  // Compares raw values code by code with the simulator's own image, so a value saved under the
  // wrong key shows up as well as a misread one.
  for (const SavedCode& code : inverter.codes) {
    const std::string name = CodeName(code.key.area, code.key.number).toStdString();
    EXPECT_EQ(Image(name), code.raw) << name;
  }
  EXPECT_TRUE(run.out.contains(QStringLiteral("F19"))) << "the codes left out are listed";
}

TEST_F(CommissioningEndToEnd, ChangedCodesShowInTheDiffAndTheRestoreWritesThemBack) {
  StartSimulator();
  const QString path = FilePath("known-good.json");
  // The backup is taken before the changes below, so the file holds F07 = 60, E10 = 100 and o03 =
  // 10. These are the values the restore has to bring back.
  ASSERT_EQ(0, Poll(Args(QStringLiteral("--backup"), path)).exitCode);

  Control("set F07=100");
  Control("set E10=55");
  Control("set o03=20");
  const PollRun diff = Poll(Args(QStringLiteral("--diff"), path));
  EXPECT_EQ(1, diff.exitCode) << Show(diff);
  EXPECT_TRUE(diff.out.contains(QStringLiteral("3 of")));
  for (const char* code : {"F07", "E10", "o03"}) {
    EXPECT_TRUE(diff.out.contains(QLatin1String(code))) << code << "\n" << Show(diff);
  }
  // F03 was not touched. Its name must not appear anywhere in the output, which makes it the
  // sample for all the codes that are equal.
  EXPECT_FALSE(diff.out.contains(QStringLiteral("F03"))) << "only the codes that differ";
  // Both sides are shown in the code's unit and as the raw word. F07 counts in tenths of a second:
  // raw 60 is 0x003C and 6.0 s, raw 100 is 0x0064 and 10.0 s.
  EXPECT_TRUE(diff.out.contains(QStringLiteral("6.0 s (0x003C)"))) << "the file's F07";
  EXPECT_TRUE(diff.out.contains(QStringLiteral("10.0 s (0x0064)"))) << "the inverter's F07";

  const PollRun restore = Poll(Args(QStringLiteral("--restore"), path));
  EXPECT_EQ(0, restore.exitCode) << Show(restore);
  // The count and the names are matched as one text, so a fourth code written, or another order,
  // fails here.
  EXPECT_TRUE(restore.out.contains(QStringLiteral("written and confirmed  3  F07 E10 o03")))
      << Show(restore);
  EXPECT_EQ(60, Image("F07"));
  EXPECT_EQ(100, Image("E10"));
  EXPECT_EQ(10, Image("o03"));

  // A second diff reads the codes again from the inverter, so it checks the restore without
  // relying on what the restore said about itself. With no difference left the exit code goes from
  // 1 to 0.
  const PollRun again = Poll(Args(QStringLiteral("--diff"), path));
  EXPECT_EQ(0, again.exitCode) << Show(again);
  EXPECT_TRUE(again.out.contains(QStringLiteral("no code differs from the file"))) << Show(again);
}

TEST_F(CommissioningEndToEnd, DryRunShowsTheWritesAndSendsNone) {
  StartSimulator();
  const QString path = FilePath("known-good.json");
  ASSERT_EQ(0, Poll(Args(QStringLiteral("--backup"), path)).exitCode);
  Control("set F08=90");
  const PollRun run = Poll(Args(QStringLiteral("--restore"), path) << QStringLiteral("--dry-run"));
  // A dry run exits with 1 when there are codes it would write, as a diff does when codes differ.
  // Here F08 is at 90 and the file has another value.
  EXPECT_EQ(1, run.exitCode) << Show(run);
  EXPECT_TRUE(run.out.contains(QStringLiteral("would write, in this order (--dry-run): F08")))
      << Show(run);
  EXPECT_EQ(90, Image("F08"));
}

TEST_F(CommissioningEndToEnd, NoWritesWhileTheMotorRunsUnlessForced) {
  StartSimulator();
  const QString path = FilePath("known-good.json");
  ASSERT_EQ(0, Poll(Args(QStringLiteral("--backup"), path)).exitCode);
  Control("set F07=100");  // written at any time
  Control("set F03=50");   // not while the motor turns
  Control("set H40=77");   // read only
  Control("set S05=3000");
  // Bit 0 of S06 is the forward command, and from here on the motor runs. The codes above are set
  // before it, so the restore finds three differences that the inverter treats in three ways.
  Control("set S06=1");

  const PollRun refused = Poll(Args(QStringLiteral("--restore"), path));
  EXPECT_EQ(1, refused.exitCode) << Show(refused);
  EXPECT_TRUE(refused.out.contains(QStringLiteral("the motor runs"))) << Show(refused);
  EXPECT_EQ(100, Image("F07")) << "nothing written";

  // --force passes over the program's own check of the motor, not over the inverter's refusals.
  // F07 is written, F03 and H40 come back with NAK 79, and the exit code stays 1 because the file
  // was not restored in full.
  const PollRun forced = Poll(Args(QStringLiteral("--restore"), path) << QStringLiteral("--force"));
  EXPECT_EQ(1, forced.exitCode) << Show(forced);
  EXPECT_EQ(60, Image("F07")) << "the run goes on past the refusals";
  EXPECT_EQ(50, Image("F03"));
  EXPECT_EQ(77, Image("H40"));
  EXPECT_TRUE(forced.out.contains(QStringLiteral("F03: NAK 79"))) << Show(forced);
  EXPECT_TRUE(forced.out.contains(QStringLiteral("H40: NAK 79"))) << Show(forced);
  // The two refusals are F03 and H40. They must not be counted as failed, since the inverter did
  // answer.
  EXPECT_TRUE(forced.out.contains(QStringLiteral("refused                2"))) << Show(forced);
  EXPECT_TRUE(forced.out.contains(QStringLiteral("failed                 0"))) << Show(forced);
}

// M14 bit 0 is FWD, bit 1 REV: either one is a motor that turns.
TEST_F(CommissioningEndToEnd, NoWritesWhileTheMotorTurnsEitherWay) {
  struct Case {
    const char* name;
    const char* runCommand;
  };
  // S06 takes the same bits as M14: 1 is bit 0, forward, and 2 is bit 1, reverse. The reverse row
  // fails if the check looks at bit 0 alone.
  const Case cases[] = {{"forward", "set S06=1"}, {"reverse", "set S06=2"}};
  StartSimulator();
  const QString path = FilePath("known-good.json");
  // One backup and one changed F07 serve both rows, because a refused restore writes nothing and
  // leaves F07 at 100 for the next row.
  ASSERT_EQ(0, Poll(Args(QStringLiteral("--backup"), path)).exitCode);
  Control("set F07=100");
  Control("set S05=3000");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Control(c.runCommand);
    const PollRun refused = Poll(Args(QStringLiteral("--restore"), path));
    EXPECT_EQ(1, refused.exitCode) << Show(refused);
    // The text must name M14, which shows that the refusal comes from the state the inverter
    // reports and not from a command the program sent.
    EXPECT_TRUE(refused.out.contains(QStringLiteral("nothing written: the motor runs (M14")))
        << Show(refused);
    EXPECT_EQ(100, Image("F07")) << "nothing written";
    // Withdraws the run command, so that the next row does not begin with the motor commanded the
    // other way.
    Control("set S06=0");
  }
}

TEST_F(CommissioningEndToEnd, AutoTuningIsNeverStartedByARestore) {
  StartSimulator();
  const QString path = FilePath("tuned.json");
  // A file written by hand with two codes. It has no tool, date or line settings, so this also
  // shows that the format number and the inverters are enough for the parser.
  Write(path, R"({"format": 1, "inverters": [{"station": 1, "codes": [
      {"group": "P", "number": 4, "raw": 2},
      {"group": "F", "number": 8, "raw": 90}]}]})");
  const PollRun diff = Poll(Args(QStringLiteral("--diff"), path));
  EXPECT_EQ(1, diff.exitCode) << Show(diff);
  // The total is the number of codes in the file, not the 350 of the inverter. P04 is compared
  // like any other code here; only the restore leaves it out.
  EXPECT_TRUE(diff.out.contains(QStringLiteral("2 of 2 codes differ"))) << Show(diff);

  const PollRun run = Poll(Args(QStringLiteral("--restore"), path));
  // The exit code is 1 although F08 was written, because P04 still differs from the file. The
  // output names it, so the user knows what to set by hand.
  EXPECT_EQ(1, run.exitCode) << Show(run);
  EXPECT_TRUE(run.out.contains(QStringLiteral("starts data initialising or auto-tuning: P04")))
      << Show(run);
  EXPECT_EQ(0, Image("P04"));
  EXPECT_EQ(90, Image("F08")) << "the other codes are written";
}

// A NAK 80 is the inverter's answer: counted a refusal, not a failure, and the run goes on.
TEST_F(CommissioningEndToEnd, AValueOutOfTheInvertersRangeIsRefusedWithNak80) {
  StartSimulator();
  const QString path = FilePath("edited.json");
  // F15 stands before F16 on purpose of the check: the refused write comes first, and F16 arriving
  // at 5 proves that the run went on after it.
  Write(path, R"({"format": 1, "inverters": [{"station": 1, "codes": [
      {"group": "F", "number": 15, "raw": 500},
      {"group": "F", "number": 16, "raw": 5}]}]})");
  const PollRun run = Poll(Args(QStringLiteral("--restore"), path));
  EXPECT_EQ(1, run.exitCode) << Show(run);
  EXPECT_TRUE(run.out.contains(QStringLiteral("F15: NAK 80: data out of the writable range")))
      << Show(run);
  EXPECT_EQ(70, Image("F15"));
  EXPECT_EQ(5, Image("F16")) << "the code after the refused one is written";
  // Matched across the line break, so the refused code must be listed directly under its count.
  EXPECT_TRUE(run.out.contains(QStringLiteral("refused                1\n    F15: NAK 80")))
      << Show(run);
  EXPECT_TRUE(run.out.contains(QStringLiteral("failed                 0\n"))) << Show(run);
}

TEST_F(CommissioningEndToEnd, AFileOfOneStationRestoresAnotherAndCodesItLacksAreLeftAlone) {
  StartSimulator({1, 2});
  // Only station 1 gets 100. If station 2 holds 100 at the end, the value can only have come
  // through the file.
  Control("set 1:F07=100");
  const QString path = FilePath("station1.json");
  ASSERT_EQ(
      0, Poll(Args(QStringLiteral("--backup"), path) << QStringLiteral("-a") << QStringLiteral("1"))
             .exitCode);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  QByteArray text = file.readAll();
  file.close();
  // A code of another model: this one answers NAK 78 for it.
  text.replace(R"({"group": "F", "number": 0,)",
               R"({"group": "F", "number": 19, "raw": 1}, {"group": "F", "number": 0,)");
  // The replacement above finds its text only while the program writes a code in exactly this
  // layout. If the layout changes, nothing is inserted and the check for F19 at the end of the
  // test fails.
  Write(path, text);

  const PollRun run =
      Poll(Args(QStringLiteral("--restore"), path) << QStringLiteral("-a") << QStringLiteral("2"));
  // A code the inverter does not have is reported but does not spoil the result: the exit code is
  // 0, unlike after a refusal.
  EXPECT_EQ(0, run.exitCode) << Show(run);
  EXPECT_EQ(100, Image("2:F07"));
  EXPECT_TRUE(run.out.contains(QStringLiteral("station 2 (file of station 1)"))) << Show(run);
  EXPECT_TRUE(run.out.contains(QStringLiteral("not on this inverter   1  F19"))) << Show(run);
}

TEST_F(CommissioningEndToEnd, ACodeGivenUpMakesTheBackupIncompleteButWritten) {
  // The fault is tied to F05 alone, so exactly one code is lost and the others show that the
  // backup went on past it.
  StartSimulator({1}, {"drop@F05"});
  const QString path = FilePath("partial.json");
  const PollRun run =
      Poll(Args(QStringLiteral("--backup"), path) << QStringLiteral("-o") << QStringLiteral("0.1"));
  EXPECT_EQ(1, run.exitCode) << Show(run);
  EXPECT_TRUE(run.out.contains(QStringLiteral("F05 given up"))) << Show(run);
  const ParameterFile file = ReadBack(path);
  ASSERT_EQ(1, file.inverters.size());
  EXPECT_FALSE(file.inverters.at(0).complete);
  ASSERT_EQ(1, file.inverters.at(0).failed.size());
  EXPECT_EQ((CodeKey{0, 5}), file.inverters.at(0).failed.at(0).key);
  // F05 is in neither list, so 349 of the 350 codes remain. Together with the one failed entry
  // every code is accounted for.
  EXPECT_EQ(7 * 50 - 1, file.inverters.at(0).codes.size() + file.inverters.at(0).absent.size());
}

TEST_F(CommissioningEndToEnd, CtrlCStopsTheBackupAndKeepsWhatWasRead) {
  StartSimulator();
  const QString path = FilePath("stopped.json");
  // Starts the program without Poll, which returns only after the end. This test has to send a
  // signal while the program is still reading.
  HostProcess process(Port() + Args(QStringLiteral("--backup"), path), kWaitMs);
  ASSERT_TRUE(process.Started());
  // Stop it while it reads, once a few codes are in.
  while (Requests() < 20 && process.Running()) process.Take(10);
  // SIGINT is what a terminal sends on Ctrl-C. The program has to catch it, since the default
  // action would end it without an exit code and without a file.
  process.Signal(SIGINT);
  const int exitCode = process.Finish();
  ASSERT_NE(-1, exitCode);
  const QString out = process.Output();
  EXPECT_EQ(1, exitCode) << out.toStdString();
  EXPECT_TRUE(out.contains(QStringLiteral("not read, the run was stopped: "))) << out.toStdString();
  // More than 300 codes are still unread at this point. One line for each would bury the message,
  // so the whole output must stay under ten lines.
  EXPECT_LT(out.count(QLatin1Char('\n')), 10) << "the codes not read in one line";

  const ParameterFile file = ReadBack(path);
  ASSERT_EQ(1, file.inverters.size());
  const SavedInverter& inverter = file.inverters.at(0);
  EXPECT_FALSE(inverter.complete);
  // A value takes two reads by default, so the 20 requests waited for above are about ten codes.
  EXPECT_GE(inverter.codes.size(), 10) << "what was read is kept";
  EXPECT_FALSE(inverter.failed.isEmpty());
  EXPECT_TRUE(inverter.failed.last().problem.contains(QStringLiteral("stopped")));
  // Codes that were not reached are listed as failed with the stop as their reason, so the three
  // lists still add up to 350 and no code is missing without a word.
  EXPECT_EQ(7 * 50, inverter.codes.size() + inverter.absent.size() + inverter.failed.size());
}

// The program's own code in this process, on the simulator's line.
class InProcess {
 public:
  explicit InProcess(const QString& link) : line(LineSettings{link}) {}
  // Has to succeed before Run, which asks the module for its Api. The && leaves the line unopened
  // when the module does not load, so the error text is that of the first step that failed. The
  // warning is dropped.
  bool Open(QString* error) {
    QString warning;
    return module.Load(QStringLiteral(FRENIC_MODULE_PATH), QString(), error) &&
           line.Open(error, &warning);
  }
  // Output goes to the two strings below, and the caller decides whether a bar is drawn. That
  // allows testing the terminal case without a terminal.
  CommissioningRun Run(const QList<qint32>& stations, bool progress) {
    return CommissioningRun{module.Api(), line,      ExchangeSettings{}, stations,
                            outStream,    errStream, progress,           interrupts};
  }
  QString Printed() const { return out + err; }

  DriverModule module;
  SerialLine line;
  // Stays at 0 because it is const, so a run in this process is not seen as interrupted.
  const std::atomic<int> interrupts{0};
  // The strings are declared before the streams that write to them. Members are built in this
  // order and destroyed in reverse, so a stream does not outlive its string.
  QString out;
  QString err;
  QTextStream outStream{&out};
  QTextStream errStream{&err};
};

TEST_F(CommissioningEndToEnd, OnATerminalABarShowsCodesDoneAndTimeLeft) {
  StartSimulator();
  InProcess host(link);
  QString error;
  ASSERT_TRUE(host.Open(&error)) << error.toStdString();
  CommissioningSettings backup;
  backup.action = CommissioningAction::Backup;
  backup.file = FilePath("bar.json");
  ASSERT_EQ(0, RunCommissioning(backup, host.Run({1}, /*progress=*/true)))
      << host.Printed().toStdString();
  // The carriage return puts each new state of the bar over the last one on the same line. The
  // total of 350 in the next check is 7 groups of 50 numbers.
  EXPECT_TRUE(host.err.contains(QStringLiteral("\rbackup  ["))) << host.err.toStdString();
  EXPECT_TRUE(host.err.contains(QStringLiteral("/350 codes  "))) << host.err.toStdString();
  EXPECT_TRUE(host.err.contains(QStringLiteral(" left"))) << host.err.toStdString();
  // The carriage return goes back to the start of the line and ESC [ K erases from there to its
  // end, so the prompt that follows does not stand in the remains of the bar.
  EXPECT_TRUE(host.err.endsWith(QStringLiteral("\r\x1b[K"))) << "the bar is cleared at the end";
  EXPECT_FALSE(host.out.contains(QLatin1Char('['))) << "never among the results";

  // The text of the first run is still in the string. Without clearing it the check that the
  // second run draws no bar would fail.
  host.err.clear();
  ASSERT_EQ(0, RunCommissioning(backup, host.Run({1}, /*progress=*/false)));
  EXPECT_TRUE(host.err.isEmpty()) << "no bar off a terminal: " << host.err.toStdString();
}

// Several stations in one run: one file holds each station's settings, and each station gets
// its own back.
TEST_F(CommissioningEndToEnd, EachStationOfTheListHasItsOwnPartOfTheFile) {
  StartSimulator({1, 2});
  // The values are 111 times the station number, so one expression below checks both stations and
  // a mix-up between them shows.
  Control("set 1:F07=111");
  Control("set 2:F07=222");
  InProcess host(link);
  QString error;
  ASSERT_TRUE(host.Open(&error)) << error.toStdString();
  const CommissioningRun run = host.Run({1, 2}, /*progress=*/false);
  // References, not copies: the messages below then show what the runs have printed by that time.
  QString& out = host.out;
  QString& err = host.err;
  CommissioningSettings backup;
  backup.action = CommissioningAction::Backup;
  backup.file = FilePath("two.json");
  ASSERT_EQ(0, RunCommissioning(backup, run)) << out.toStdString() << err.toStdString();

  const ParameterFile file = ReadBack(backup.file);
  ASSERT_EQ(2, file.inverters.size());
  for (const SavedInverter& inverter : file.inverters) {
    // A raw value has 16 bits and no sign, so -1 cannot come from the file. It stays only if F07
    // is missing.
    int f07 = -1;
    for (const SavedCode& code : inverter.codes) {
      if (code.key == CodeKey{0, 7}) f07 = code.raw;
    }
    EXPECT_EQ(111 * inverter.station, f07) << "station " << inverter.station;
  }

  // Both stations are moved away from their saved values, so the restore has to write to each. Had
  // it sent one station's part to the other, 111 and 222 would end up exchanged.
  Control("set 1:F07=5");
  Control("set 2:F07=6");
  CommissioningSettings restore;
  restore.action = CommissioningAction::Restore;
  restore.file = backup.file;
  EXPECT_EQ(0, RunCommissioning(restore, run)) << out.toStdString() << err.toStdString();
  EXPECT_EQ(111, Image("1:F07"));
  EXPECT_EQ(222, Image("2:F07"));
}

TEST_F(CommissioningEndToEnd, TheStationsOfMinusAGoIntoOneFile) {
  StartSimulator({1, 2});
  const QString path = FilePath("line.json");
  const PollRun run =
      Poll(Args(QStringLiteral("--backup"), path) << QStringLiteral("-a") << QStringLiteral("1,2"));
  ASSERT_EQ(0, run.exitCode) << Show(run);
  const ParameterFile file = ReadBack(path);
  ASSERT_EQ(2, file.inverters.size());
  // The inverters stand in the file in the order in which -a names the stations.
  EXPECT_EQ(1, file.inverters.at(0).station);
  EXPECT_EQ(2, file.inverters.at(1).station);
}

// One file that has to be refused. says is a part of the expected error text, which names the
// place in the file, counted from 0: inverters[0].codes[1] is the second code of the first
// inverter.
struct RefusedFile {
  const char* name;
  QByteArray bytes;
  const char* says;
};

TEST_F(CommissioningEndToEnd, BadFilesAreRefusedBeforeAnythingGoesOnTheLine) {
  StartSimulator();
  const RefusedFile cases[] = {
      {"not JSON", "frenic settings\n", "not a JSON file"},
      {"unknown format", R"({"format": 7, "inverters": []})", "format: 7 is a format"},
      {"value out of 16 bits",
       R"({"format": 1, "inverters": [{"station": 1, "codes": [
           {"group": "F", "number": 7, "raw": 100}, {"group": "F", "number": 8, "raw": 70000}]}]})",
       "inverters[0].codes[1].raw: 70000"},
      {"unknown group",
       R"({"format": 1, "inverters": [{"station": 1, "codes": [
           {"group": "Q", "number": 7, "raw": 100}]}]})",
       "inverters[0].codes[0].group: \"Q\""},
      {"missing field", R"({"format": 1, "inverters": [{"codes": []}]})",
       "inverters[0]: \"station\" is missing"},
      {"key twice",
       R"({"format": 1, "inverters": [{"station": 1, "codes": [
           {"group": "F", "number": 7, "raw": 100, "raw": 60}]}]})",
       "inverters[0].codes[0]: \"raw\" is given twice (line 2"},
  };
  const QString path = FilePath("bad.json");
  for (const RefusedFile& c : cases) {
    SCOPED_TRACE(c.name);
    Write(path, c.bytes);
    // Counted anew for each row, so the comparison after the run covers that run alone.
    const int before = Requests();
    const PollRun run = Poll(Args(QStringLiteral("--restore"), path));
    EXPECT_EQ(2, run.exitCode) << Show(run);
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << Show(run);
    EXPECT_TRUE(run.err.contains(QStringLiteral("nothing was sent"))) << Show(run);
    EXPECT_EQ(before, Requests()) << "no request reached the inverter";
  }
  // Some of the files ask for F07 = 100 in a correct entry, one of them ahead of a bad one. F07
  // still at 60 shows that the whole file is checked before the first write.
  EXPECT_EQ(60, Image("F07")) << "F07 never written";
  const PollRun missing = Poll(Args(QStringLiteral("--diff"), FilePath("no-such-file.json")));
  EXPECT_EQ(2, missing.exitCode) << Show(missing);
  EXPECT_TRUE(missing.err.contains(QStringLiteral("cannot be read"))) << Show(missing);
}

// What is not a plain file of a sane size is refused before a byte of it is read: a device that
// never ends, a pipe, a directory, a file past the limit. Each was once read whole into memory.
TEST_F(CommissioningEndToEnd, InputThatIsNoPlainFileOrTooLargeIsRefusedUnread) {
  StartSimulator();
  const QString large = FilePath("large.json");
  {
    QFile file(large);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 104857600 bytes are 100 MiB, well over the limit of 16 MiB. The block around it closes the
    // file before the program runs.
    ASSERT_TRUE(file.resize(104857600));  // sparse: a size on the disk's records only
  }
  const QString fifo = FilePath("settings.fifo");
  // Nothing ever writes to this fifo. An ordinary open for reading would wait for a writer, so the
  // program has to look at the kind of file first.
  ASSERT_EQ(0, mkfifo(QFile::encodeName(fifo).constData(), 0600));
  const QString folder = FilePath("settings.d");
  ASSERT_TRUE(QDir().mkpath(folder));
  struct Input {
    const char* name;
    QString path;
    const char* says;
  };
  const Input cases[] = {
      {"over the limit", large,
       "large.json is 104857600 bytes, over the 16 MiB a parameter file may have: nothing was "
       "sent"},
      {"a device without end", QStringLiteral("/dev/zero"), "/dev/zero is a character device"},
      {"a fifo", fifo, "settings.fifo is a fifo"},
      {"a directory", folder, "settings.d is a directory"},
  };
  for (const Input& c : cases) {
    // Both actions that read a file are tried, since each has to refuse it before it goes on the
    // line.
    for (const char* action : {"--diff", "--restore"}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << action);
      const int before = Requests();
      // Bounded well under the other runs: a fifo used to hold the program at open for ever.
      const PollRun run = Poll({QLatin1String(action), c.path}, /*boundMs=*/10000);
      EXPECT_EQ(2, run.exitCode) << Show(run);
      EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.says))) << Show(run);
      EXPECT_TRUE(run.err.contains(QStringLiteral("nothing was sent"))) << Show(run);
      EXPECT_EQ(before, Requests()) << "no request reached the inverter";
    }
  }
}

// A line that flips a bit of a read's value and mends the check sum to match: what no check of
// one reply can see. Read twice, a value is kept only when two reads agree; read once, whatever
// came is kept. The faults are drawn from a fixed seed, so each row repeats.
struct AlteredLine {
  const char* name;
  const char* fault;
  bool singleRead;
  int mostWrong;  // values in the file unlike the inverter's
  // The lower bound proves that the line did alter values. Without it the rows read once would
  // also pass if the fault had no effect.
  int leastWrong;
};
// googletest finds this by the type of its argument and prints the row's name instead of the bytes
// of the struct.
void PrintTo(const AlteredLine& c, std::ostream* out) { *out << c.name; }

// 350 is the number of codes, so as mostWrong it sets no limit. The rows come in pairs with the
// same fault, read twice and read once, so the difference in wrong values comes from the second
// read.
const AlteredLine kAlteredLines[] = {
    {"FewFlipsReadTwice", "alter:0.05", false, 0, 0},
    {"FewFlipsReadOnce", "alter:0.05", true, 350, 1},
    // Two reads altered alike, or a third that sides with the altered one, still get through:
    // about one value in sixty at this rate, against three in ten read once.
    {"ManyFlipsReadTwice", "alter:0.3", false, 10, 0},
    {"ManyFlipsReadOnce", "alter:0.3", true, 350, 30},
};

// The fixture already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in Test a second time.
class AlteredBackup : public CommissioningEndToEnd,
                      public testing::WithParamInterface<AlteredLine> {};

TEST_P(AlteredBackup, TheFileHoldsOnlyValuesTwoReadsAgreedOn) {
  const AlteredLine& c = GetParam();
  frenic_sim::SimulatorOptions options;
  options.faults = {c.fault};
  options.seed = 7;
  StartSimulatorWith(std::move(options));
  const QString path = FilePath("altered.json");
  QStringList arguments = Args(QStringLiteral("--backup"), path);
  if (c.singleRead) arguments << QStringLiteral("--single-read");
  const PollRun run = Poll(arguments);
  const ParameterFile file = ReadBack(path);
  ASSERT_EQ(1, file.inverters.size()) << Show(run);
  EXPECT_EQ(c.singleRead ? 1 : 2, file.reads) << "the file says how its values were read";
  const SavedInverter& inverter = file.inverters.at(0);
  // Counts only values that were saved. A code given up because its reads disagree is not wrong:
  // the file says that it has no value for it.
  int wrong = 0;
  for (const SavedCode& code : inverter.codes) {
    const std::string name = CodeName(code.key.area, code.key.number).toStdString();
    if (Image(name) != code.raw) ++wrong;
  }
  EXPECT_LE(wrong, c.mostWrong) << Show(run);
  EXPECT_GE(wrong, c.leastWrong) << Show(run);
  EXPECT_EQ(7 * 50, inverter.codes.size() + inverter.absent.size() + inverter.failed.size());
  // Codes whose reads disagreed are given up, and make the backup incomplete.
  for (const FailedCode& failed : inverter.failed) {
    EXPECT_TRUE(failed.problem.startsWith(QStringLiteral("reads disagree: 0x")))
        << failed.problem.toStdString();
  }
  // A backup is complete exactly when no code failed, and the exit code must say the same. Which
  // of the two it is depends on the row.
  EXPECT_EQ(inverter.failed.isEmpty(), inverter.complete);
  EXPECT_EQ(inverter.failed.isEmpty() ? 0 : 1, run.exitCode) << Show(run);
  if (c.singleRead) {
    EXPECT_TRUE(inverter.failed.isEmpty()) << "one read has nothing to disagree with";
  }
}

// The comparison of a diff and of a restore, and a restore's read-back, on a line that alters
// one read in twenty: only F07 differs, and only F07 is written.
TEST_F(CommissioningEndToEnd, DiffAndRestoreTakeOnlyValuesTwoReadsAgreedOn) {
  StartSimulator();
  const QString path = FilePath("known-good.json");
  // Taken while the line has no fault yet, so the file is a true copy to compare with.
  ASSERT_EQ(0, Poll(Args(QStringLiteral("--backup"), path)).exitCode);
  ParameterFile file = ReadBack(path);
  ASSERT_EQ(1, file.inverters.size());
  file.inverters[0].codes = file.inverters[0].codes.mid(0, 60);  // the runs below short: F and E
  Write(path, WriteParameterFile(file));
  Control("set F07=100");
  // The seed is set before the fault is added, so the same reads are altered each time the test
  // runs.
  Control("seed 7");
  Control("fault add alter:0.05");
  const QRegularExpression differing(QStringLiteral("(\\d+) of 60 codes differ"));

  const PollRun once =
      Poll(Args(QStringLiteral("--diff"), path) << QStringLiteral("--single-read"));
  const QRegularExpressionMatch onceCount = differing.match(once.out);
  ASSERT_TRUE(onceCount.hasMatch()) << Show(once);
  // F07 is the one real difference. A count above 1 means that altered reads were taken for
  // changed codes, which the diff with two reads must then avoid.
  EXPECT_GT(onceCount.captured(1).toInt(), 1) << "read once, altered values show as differences";

  const PollRun twice = Poll(Args(QStringLiteral("--diff"), path));
  EXPECT_TRUE(twice.out.contains(QStringLiteral("1 of 60 codes differ"))) << Show(twice);
  EXPECT_TRUE(twice.out.contains(QStringLiteral("10.0 s (0x0064)"))) << Show(twice);

  const PollRun restore = Poll(Args(QStringLiteral("--restore"), path));
  // The line break right after F07 matters: it fails the check if any further code was written
  // because of an altered read.
  EXPECT_TRUE(restore.out.contains(QStringLiteral("written and confirmed  1  F07\n")))
      << Show(restore);
  EXPECT_EQ(60, Image("F07"));
}

INSTANTIATE_TEST_SUITE_P(CommissioningEndToEnd, AlteredBackup, testing::ValuesIn(kAlteredLines),
                         [](const testing::TestParamInfo<AlteredLine>& row) {
                           // Uses the row's name in the test's name in place of a number.
                           // googletest accepts only letters, digits and underscores here, and no
                           // name twice.
                           return std::string(row.param.name);
                         });

}  // namespace
}  // namespace host
