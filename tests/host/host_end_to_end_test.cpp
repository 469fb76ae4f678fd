// frenic-poll, the program, against the inverter simulator over a real pseudo-terminal pair:
// what it reads equals the simulator's image, what it writes reaches it, faults on the line are
// repeated, given up and reported with their codes and never stored as values, and a line that
// vanishes is reopened while polling goes on. The program runs as a process with JSON output;
// the simulator runs in this test, which steers it through its control commands.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <functional>
#include <memory>
#include <ostream>

#include "embedded_simulator.h"
#include "host_process.h"
#include "output/poll_report.h"
#include "trace_layout.h"
#include "wire_trace.h"

namespace host {
namespace {

constexpr int kWaitMs = 15000;  // a bound for things that take well under a second

// frenic-poll with JSON output.
class JsonHost : public HostProcess {
 public:
  explicit JsonHost(const QStringList& arguments)
      : HostProcess(QStringList{QStringLiteral("-f"), QStringLiteral("json")} + arguments,
                    kWaitMs) {}
};

int Count(const QList<QJsonObject>& records, const char* event) {
  return static_cast<int>(HostProcess::Filter(records, event).size());
}

QString CodeOf(const QJsonObject& record) {
  return record.value(QStringLiteral("code")).toString();
}
int RawOf(const QJsonObject& record) { return record.value(QStringLiteral("raw")).toInt(-1); }

// A site's file of codes (--codes) with the lines of `codes`, another model's settings that the
// simulated unit does not have: a code must be in the catalogue to be read at all.
bool WriteOtherModelsCodes(const QString& path, const QStringList& codes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write("code\tname\tkind\tunit\tstep\tsigned\trange\twritable\tstopped\tnames\twarning\n");
  for (const QString& code : codes) {
    file.write(code.toLatin1() + "\tanother model's setting\tword\t-\t-\tno\t?\t?\t?\t-\t-\n");
  }
  return true;
}

// The simulated inverter at station 1 (or the stations given), on the link.
class HostEndToEnd : public SimulatorTest {
 protected:
  void StartSimulator(bool allowLinkCommands = true, std::vector<std::string> faults = {},
                      std::vector<int> stations = {1}) {
    frenic_sim::SimulatorOptions options;
    options.stations = std::move(stations);
    options.allowLinkCommands = allowLinkCommands;
    options.faults = std::move(faults);
    StartSimulatorWith(std::move(options));
  }

  // Fixed values, so that every value read can be compared with the image.
  void HoldValues() {
    Control("motor off");
    Control("set M11=1234");
    Control("set M12=2200");
    Control("set M21=300");
    Control("set M09=-3000");
    Control("set F07=100");
    Control("set F08=150");
  }
};

QStringList Args(const char* text) {
  return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

class ModeTest : public HostEndToEnd, public testing::WithParamInterface<const char*> {};

TEST_P(ModeTest, ValuesReadEqualTheSimulatorsImage) {
  StartSimulator();
  HoldValues();
  JsonHost host(Port() + Args("-m") + Args(GetParam()) + Args("-1 M09 M11 M12 M21 F07:2"));
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(0, host.Finish()) << host.Errors().toStdString();

  const QList<QJsonObject> values = host.Records("value");
  QStringList seen;
  for (const QJsonObject& value : values) {
    const QString code = CodeOf(value);
    seen << code;
    EXPECT_EQ(Image(code.toStdString()), RawOf(value)) << code.toStdString();
  }
  seen.sort();
  EXPECT_EQ(Args("F07 F08 M09 M11 M12 M21"), seen);
  // The negative frequency is stored as two's complement and shown with its sign.
  for (const QJsonObject& value : values) {
    if (CodeOf(value) == QLatin1String("M09")) {
      EXPECT_DOUBLE_EQ(-30.0, value.value(QStringLiteral("value")).toDouble());
    }
  }
  EXPECT_EQ(6, host.Summary().value(QStringLiteral("good")).toInt());
}

TEST_P(ModeTest, WritesReachTheSimulatorsImage) {
  StartSimulator();
  JsonHost host(Port() + Args("-m") + Args(GetParam()) +
                Args("--write S05=12.34 --write F07=10.0,15.0 --once M26 -1 F03"));
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(0, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(1234, Image("S05"));
  EXPECT_EQ(100, Image("F07"));
  EXPECT_EQ(150, Image("F08"));
  EXPECT_EQ(2, Count(host.Records(), "write_done"));
  ASSERT_EQ(1, Count(host.Records(), "once_value"));
  EXPECT_EQ(0, RawOf(host.Records("once_value").first()));  // no error so far
}

INSTANTIATE_TEST_SUITE_P(HostFrames, ModeTest, testing::Values("ascii", "packed"),
                         [](const testing::TestParamInfo<const char*>& row) {
                           return std::string(row.param);
                         });

TEST_F(HostEndToEnd, RequestsOnTheWireAreTheInvertersFrames) {
  StartSimulator(true, {}, {12});
  JsonHost host(Port() + Args("-a 12 --trace -1 M09"));
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(0, host.Finish()) << host.Errors().toStdString();
  const QList<QJsonObject> frames = host.Records("frame");
  ASSERT_EQ(1, frames.size());
  // The worked read of M09 at station 12 from the inverters' manuals.
  EXPECT_EQ(QStringLiteral("01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33"),
            frames[0].value(QStringLiteral("sent")).toString());
  EXPECT_TRUE(frames[0]
                  .value(QStringLiteral("received_decoded"))
                  .toString()
                  .startsWith(QLatin1String("st 12 ACK R M09")));
}

TEST_F(HostEndToEnd, ARefusedWriteEndsAloneAndTheRequestsBehindItGoOut) {
  StartSimulator(/*allowLinkCommands=*/false);
  const int before = Image("S05");
  JsonHost host(Port() + Args("--retries 1 --write S05=10 --once M26 -1 F03"));
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(before, Image("S05"));

  const QList<QJsonObject> failed = host.Records("write_failed");
  ASSERT_EQ(1, failed.size());
  EXPECT_EQ(13, failed[0].value(QStringLiteral("status")).toInt());  // bad reply of a write
  EXPECT_TRUE(
      failed[0].value(QStringLiteral("detail")).toString().contains(QLatin1String("NAK 76")));
  // Refused once, not repeated: the line and the station are fine, so nothing behind the write
  // is dropped. The one-shot read behind it went out, and read the inverter's note of the NAK.
  const QJsonObject summary = host.Summary();
  EXPECT_EQ(1, summary.value(QStringLiteral("status_counts")).toObject().value("13").toInt());
  EXPECT_EQ(0, summary.value(QStringLiteral("repeated")).toInt());
  const QList<QJsonObject> once = host.Records("once_value");
  ASSERT_EQ(1, once.size());
  EXPECT_EQ(76, RawOf(once[0]));
  EXPECT_FALSE(host.Errors().contains(QLatin1String("never answered")))
      << host.Errors().toStdString();
}

// Each NAK by which the inverter refuses a write ends that write alone: the stop queued behind it
// arrives, and the station is not taken for silent.
TEST_F(HostEndToEnd, AWriteRefusedWithEachFinalCodeLetsTheQueuedStopThrough) {
  StartSimulator();
  for (const char* code : {"75", "76", "77", "78", "79", "80"}) {
    SCOPED_TRACE(code);
    Control("fault clear");
    Control(std::string("fault add nak=") + code + "@S05");
    Control("set S06=1");
    JsonHost host(Port() + Args("--write S05=50 --write S06=0 -1 F03"));
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();
    EXPECT_EQ(0, Image("S06"));  // the stop was carried out
    const QList<QJsonObject> failed = host.Records("write_failed");
    ASSERT_EQ(1, failed.size());
    EXPECT_EQ(QStringLiteral("S05"), CodeOf(failed[0]));
    EXPECT_TRUE(failed[0]
                    .value(QStringLiteral("detail"))
                    .toString()
                    .startsWith(QStringLiteral("NAK ") + QLatin1String(code)));
    EXPECT_EQ(1, Count(host.Records(), "write_done"));
    const QJsonObject summary = host.Summary();
    EXPECT_EQ(1, summary.value(QStringLiteral("refused")).toInt());
    EXPECT_EQ(0, summary.value(QStringLiteral("repeated")).toInt());
    EXPECT_FALSE(host.Errors().contains(QLatin1String("never answered")));
  }
}

TEST_F(HostEndToEnd, ARefusedFinalWriteIsTriedOnceAndEndsTheRunWithFour) {
  StartSimulator(/*allowLinkCommands=*/false);
  JsonHost host(Port() + Args("--count 3 --final-write S06=0 --final-timeout 3 M09"));
  ASSERT_TRUE(host.Started());
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(4, host.Finish()) << host.Errors().toStdString();
  EXPECT_LT(clock.elapsed(), 2500);  // not resent until --final-timeout
  EXPECT_EQ(1, host.Summary()
                   .value(QStringLiteral("status_counts"))
                   .toObject()
                   .value(QStringLiteral("13"))
                   .toInt());
  EXPECT_TRUE(host.Errors().contains(QLatin1String("final write S06 <- 0 was refused")))
      << host.Errors().toStdString();
  EXPECT_TRUE(host.Errors().contains(QLatin1String("NAK 76"))) << host.Errors().toStdString();
}

// Only NAK 75 to 80 end a request as the inverter's answer: at once, counted as refused, with
// what is queued behind it kept. 74 (garbled on the way) and 81 (busy with a write) are repeated
// as any failed reply, and given up they empty the driver's queues as any give-up does.
TEST_F(HostEndToEnd, OnlyNaks75To80EndARequestAsARefusal) {
  const struct {
    int nak;
    bool refusal;
  } cases[] = {{74, false}, {75, true}, {76, true}, {77, true},
               {78, true},  {79, true}, {80, true}, {81, false}};
  StartSimulator();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "NAK " << c.nak);
    Control("fault clear");
    Control("fault add nak=" + std::to_string(c.nak) + "@S05");
    Control("set S06=1");
    JsonHost host(Port() + Args("--retries 1 --write S05=50 --write S06=0 -1 F03"));
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();
    const QJsonObject summary = host.Summary();
    EXPECT_EQ(1, summary.value(QStringLiteral("given_up")).toInt());
    EXPECT_EQ(c.refusal ? 1 : 0, summary.value(QStringLiteral("refused")).toInt());
    EXPECT_EQ(c.refusal ? 0 : 1, summary.value(QStringLiteral("repeated")).toInt());
    // The stop behind the write: carried out after a refusal, dropped with the queue otherwise.
    EXPECT_EQ(c.refusal ? 0 : 1, Image("S06"));
    bool stopWritten = false;
    QString stopFailed;
    for (const QJsonObject& done : host.Records("write_done")) {
      stopWritten = stopWritten || CodeOf(done) == QLatin1String("S06");
    }
    for (const QJsonObject& failed : host.Records("write_failed")) {
      if (CodeOf(failed) == QLatin1String("S06")) {
        stopFailed = failed.value(QStringLiteral("detail")).toString();
      }
    }
    EXPECT_EQ(c.refusal, stopWritten);
    EXPECT_EQ(!c.refusal, stopFailed.startsWith(QLatin1String("dropped")))
        << stopFailed.toStdString();
  }
}

// The lines of an audit file, each a JSON object.
QList<QJsonObject> AuditLines(const QString& path) {
  QList<QJsonObject> lines;
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) return lines;
  for (const QByteArray& line : in.readAll().split('\n')) {
    if (!line.isEmpty()) lines << QJsonDocument::fromJson(line).object();
  }
  return lines;
}

// A write given up after NAK 74 or 81 was not refused by the inverter: it is given up, and a final
// one given up after its time is the error of a final write not confirmed.
TEST_F(HostEndToEnd, AWriteGivenUpAfterARepeatableNakIsGivenUpNotRefused) {
  const struct {
    const char* name;
    const char* faults;   // on S05 or S06, ';' between them
    const char* options;  // beside --audit FILE
    bool final;
  } cases[] = {
      {"NAK 74", "nak=74@S05", "--retries 1 --write S05=50 -1 F03", false},
      {"NAK 81", "nak=81@S05", "--retries 1 --write S05=50 -1 F03", false},
      // Sent within its time and answered after it: given up past --final-timeout.
      {"final write, NAK 74 after its time", "nak=74@S06;delay=1000@S06",
       "--retries 0 --write-timeout 2 --final-timeout 0.25 --final-write S06=0 --count 2 M09",
       true},
  };
  StartSimulator();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Control("fault clear");
    for (const QString& fault : QString::fromLatin1(c.faults).split(QLatin1Char(';'))) {
      Control("fault add " + fault.toStdString());
    }
    const QString audit = FilePath("audit.jsonl");
    QFile::remove(audit);
    JsonHost host(Port() + Args(c.options) + QStringList{QStringLiteral("--audit"), audit});
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(c.final ? 4 : 1, host.Finish()) << host.Errors().toStdString();
    const QList<QJsonObject> lines = AuditLines(audit);
    ASSERT_EQ(1, lines.size());
    EXPECT_EQ("given up", lines[0].value(QStringLiteral("result")).toString().toStdString());
    EXPECT_FALSE(lines[0].contains(QStringLiteral("nak")));
    if (c.final) {
      EXPECT_TRUE(host.Errors().contains(QLatin1String("final write S06 <- 0 was not confirmed")))
          << host.Errors().toStdString();
    }
  }
}

// A final write answered with a NAK that is repeated is not the inverter's refusal: it is sent
// again until --final-timeout, not ended at once as a refused one is.
TEST_F(HostEndToEnd, AFinalWriteAnsweredWithARepeatableNakIsSentAgainUntilItsTime) {
  StartSimulator();
  for (const char* nak : {"74", "81"}) {
    SCOPED_TRACE(nak);
    Control("fault clear");
    Control(std::string("fault add nak=") + nak + "@S06");
    JsonHost host(Port() + Args("--retries 0 --final-timeout 1 --final-write S06=0 --count 2 M09"));
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(4, host.Finish()) << host.Errors().toStdString();
    int tries = 0;
    for (const QJsonObject& giveUp : host.Records("give_up")) {
      tries += CodeOf(giveUp) == QLatin1String("S06");
    }
    EXPECT_GE(tries, 2);
    EXPECT_FALSE(host.Errors().contains(QLatin1String("was refused")))
        << host.Errors().toStdString();
    const QJsonObject summary = host.Summary();
    EXPECT_EQ(0, summary.value(QStringLiteral("refused")).toInt());
    EXPECT_EQ(1, summary.value(QStringLiteral("final_unconfirmed")).toInt());
    ASSERT_EQ(1, host.Count("write_failed"));
  }
}

// A write given behind another for the same code, while the first is still queued, takes its
// place in the driver's queue: the first is told replaced at once, and never reaches the inverter.
TEST_F(HostEndToEnd, AWriteReplacedInTheQueueIsToldAtOnceAndNotSent) {
  StartSimulator();
  JsonHost host(Port() + Args("--write F07=5 --write S05=10 --write S05=20 -1 F03"));
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(0, host.Finish()) << host.Errors().toStdString();  // replaced is not failed
  EXPECT_EQ(2000, Image("S05"));
  const QList<QJsonObject> failed = host.Records("write_failed");
  ASSERT_EQ(1, failed.size());
  EXPECT_EQ(QStringLiteral("S05"), CodeOf(failed[0]));
  EXPECT_EQ(QJsonArray{1000}, failed[0].value(QStringLiteral("words")).toArray());
  EXPECT_TRUE(failed[0]
                  .value(QStringLiteral("detail"))
                  .toString()
                  .contains(QLatin1String("replaced before it was sent by S05 <- 2000")))
      << failed[0].value(QStringLiteral("detail")).toString().toStdString();
  EXPECT_EQ(2, Count(host.Records(), "write_done"));  // F07 and the newer S05
}

TEST_F(HostEndToEnd, WorkStillQueuedWhenTheRunStopsIsReportedNotDropped) {
  StartSimulator();
  JsonHost host(Port() + Args("--count 1 --once F07 --once F08 --write S05=12 M09"));
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(1, host.Summary().value(QStringLiteral("requests")).toInt());
  // The write goes first; neither one-shot read was sent.
  EXPECT_EQ(1, Count(host.Records(), "write_done"));
  const QList<QJsonObject> once = host.Records("once_failed");
  ASSERT_EQ(2, once.size());
  for (const QJsonObject& failed : once) {
    EXPECT_TRUE(failed.value(QStringLiteral("detail"))
                    .toString()
                    .contains(QLatin1String("the run ended first")))
        << failed.value(QStringLiteral("detail")).toString().toStdString();
  }
  EXPECT_EQ(2, host.Summary().value(QStringLiteral("once_failed")).toInt());
}

struct FaultCase {
  const char* name;
  const char* fault;
  int expectedCode;  // a give-up code the fault must produce; 0 for any failure
};

// The row's name in test listings, in place of its bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const FaultCase kFaults[] = {
    {"Dropped", "drop:0.5", 41},
    {"Corrupted", "corrupt:0.5", 11},
    {"Truncated", "truncate:0.5", 71},
    {"Nak", "nak=74:0.5", 11},
    // Late replies: one must not be taken for the next request's.
    {"Delayed", "delay=80:0.5", 0},
};

class FaultTest : public HostEndToEnd, public testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, NoWrongValueIsEverStoredAndFailuresAreCounted) {
  StartSimulator(true, {GetParam().fault});
  HoldValues();
  JsonHost host(Port() + Args("--retries 1 -o 0.05 --count 40 M11 M12 M21 F07"));
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();

  for (const QJsonObject& value : host.Records("value")) {
    EXPECT_EQ(Image(CodeOf(value).toStdString()), RawOf(value)) << CodeOf(value).toStdString();
  }
  const QJsonObject summary = host.Summary();
  const QJsonObject codes = summary.value(QStringLiteral("status_counts")).toObject();
  EXPECT_EQ(40, summary.value(QStringLiteral("requests")).toInt());
  EXPECT_GT(summary.value(QStringLiteral("repeated")).toInt(), 0);
  EXPECT_GT(summary.value(QStringLiteral("given_up")).toInt(), 0);
  EXPECT_GT(summary.value(QStringLiteral("good")).toInt(), 0);
  if (GetParam().expectedCode != 0) {
    EXPECT_GT(codes.value(QString::number(GetParam().expectedCode)).toInt(), 0)
        << QJsonDocument(codes).toJson().toStdString();
  }
  // Every give-up is reported with its code.
  EXPECT_EQ(summary.value(QStringLiteral("given_up")).toInt(), Count(host.Records(), "give_up"));
  for (const QJsonObject& giveUp : host.Records("give_up")) {
    EXPECT_TRUE(codes.contains(QString::number(giveUp.value(QStringLiteral("status")).toInt())));
  }
}

INSTANTIATE_TEST_SUITE_P(HostLine, FaultTest, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<FaultCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(HostEndToEnd, ASilentLineIsTimeOutsWithThePortKeptOpen) {
  StartSimulator(true, {"drop"});
  JsonHost host(Port() + Args("--retries 1 -o 0.05 --count 6 M09"));
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();
  const QJsonObject summary = host.Summary();
  const QJsonObject codes = summary.value(QStringLiteral("status_counts")).toObject();
  EXPECT_EQ(3, codes.value(QStringLiteral("0")).toInt());   // each request repeated once
  EXPECT_EQ(3, codes.value(QStringLiteral("41")).toInt());  // and given up: no reply
  EXPECT_EQ(0, summary.value(QStringLiteral("port_lost")).toInt());
  EXPECT_EQ(0, Count(host.Records(), "value"));
}

TEST_F(HostEndToEnd, PollingRecoversOnceTheFaultsStop) {
  StartSimulator();
  HoldValues();
  Control("fault add drop");
  JsonHost host(Port() + Args("--retries 0 -o 0.2 --trace M11 F07"));
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(host.WaitFor([](const QList<QJsonObject>& r) { return Count(r, "give_up") >= 3; }));
  Control("fault clear");
  const qsizetype cleared = host.Records().size();
  ASSERT_TRUE(host.WaitFor(
      [cleared](const QList<QJsonObject>& r) { return Count(r.mid(cleared), "frame") >= 6; }));
  host.Signal(SIGINT);
  // Some were given up, and the summary says so; the stop of a run until stopped is no failure.
  EXPECT_EQ(0, host.Finish()) << host.Errors().toStdString();
  EXPECT_GT(host.Summary().value(QStringLiteral("given_up")).toInt(), 0);

  // After the one exchange that may have been on the line at the clear, every one is good.
  const QList<QJsonObject> frames = HostProcess::Filter(host.Records().mid(cleared), "frame");
  ASSERT_GE(frames.size(), 6);
  for (qsizetype i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(1, frames[i].value(QStringLiteral("status")).toInt()) << "frame " << i;
  }
  QStringList answering;
  for (const QJsonObject& value : HostProcess::Filter(host.Records().mid(cleared), "value")) {
    EXPECT_EQ(Image(CodeOf(value).toStdString()), RawOf(value));
    answering << CodeOf(value);
  }
  EXPECT_TRUE(answering.contains(QStringLiteral("M11")));
  EXPECT_TRUE(answering.contains(QStringLiteral("F07")));
  EXPECT_FALSE(host.Summary().isEmpty());  // the summary comes after a Ctrl-C too
}

struct VanishCase {
  const char* name;
  bool restart;  // stop and start the simulator; else hang the line up and reopen it
};

// The row's name in test listings, in place of its bytes.
void PrintTo(const VanishCase& c, std::ostream* out) { *out << c.name; }

class VanishTest : public HostEndToEnd, public testing::WithParamInterface<VanishCase> {};

TEST_P(VanishTest, TheHostReportsTheLossReopensAndGoesOn) {
  StartSimulator();
  HoldValues();
  JsonHost host(Port() + Args("-o 0.1 --reopen-max 100 --trace M11"));
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(host.WaitFor([](const QList<QJsonObject>& r) { return Count(r, "frame") >= 3; }));

  if (GetParam().restart) {
    simulator->Stop();
  } else {
    Control("hangup");
  }
  ASSERT_TRUE(host.WaitFor([](const QList<QJsonObject>& r) { return Count(r, "port_lost") >= 1; }))
      << host.Errors().toStdString();
  if (GetParam().restart) {
    std::string error;
    ASSERT_TRUE(simulator->Start(&error)) << error;
  } else {
    Control("reopen");
  }
  ASSERT_TRUE(host.WaitFor([](const QList<QJsonObject>& r) {
    return Count(r, "port_reopened") >= 1;
  })) << host.Errors().toStdString();
  const qsizetype reopened = host.Records().size();
  ASSERT_TRUE(host.WaitFor([reopened](const QList<QJsonObject>& r) {
    const QList<QJsonObject> frames = HostProcess::Filter(r.mid(reopened), "frame");
    return !frames.isEmpty() && frames.last().value(QStringLiteral("status")).toInt() == 1;
  }));
  host.Signal(SIGTERM);
  const int exitCode = host.Finish();
  EXPECT_TRUE(exitCode == 0 || exitCode == 1) << exitCode;

  const QJsonObject summary = host.Summary();
  EXPECT_EQ(1, summary.value(QStringLiteral("port_lost")).toInt());
  EXPECT_EQ(1, summary.value(QStringLiteral("port_reopened")).toInt());
  for (const QJsonObject& value : host.Records("value")) {
    EXPECT_EQ(Image(CodeOf(value).toStdString()), RawOf(value));
  }
}

INSTANTIATE_TEST_SUITE_P(HostLine, VanishTest,
                         testing::Values(VanishCase{"HungUpAndReopened", false},
                                         VanishCase{"SimulatorRestarted", true}),
                         [](const testing::TestParamInfo<VanishCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(HostEndToEnd, CtrlCRunsTheFinalWritesBeforeTheSummary) {
  StartSimulator();
  JsonHost host(Port() + Args("--write S05=20 --write S06=1 --final-write S06=0 M09"));
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(
      host.WaitFor([](const QList<QJsonObject>& r) { return Count(r, "write_done") >= 2; }));
  EXPECT_EQ(1, Image("S06"));  // running FWD
  host.Signal(SIGINT);
  EXPECT_EQ(0, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(0, Image("S06"));  // stopped by the final write
  EXPECT_EQ(3, host.Summary().value(QStringLiteral("writes_done")).toInt());
}

// A service's stop: SIGTERM after a run in which requests were given up (a station that does not
// answer) ends with 0; a run of its own length (--count) keeps its 1.
TEST_F(HostEndToEnd, ASignalsStopAfterGivenUpRequestsIsNoFailure) {
  StartSimulator(true, {}, {1});
  for (const bool counted : {false, true}) {
    SCOPED_TRACE(counted ? "--count" : "until stopped");
    JsonHost host(Port() + Args("-a 1,20 --retries 1 -o 0.05 M09") +
                  (counted ? Args("--count 100000") : QStringList()));
    ASSERT_TRUE(host.Started());
    ASSERT_TRUE(host.WaitFor([](const QList<QJsonObject>& r) { return Count(r, "give_up") >= 2; }))
        << host.Errors().toStdString();
    host.Signal(SIGTERM);
    EXPECT_EQ(counted ? 1 : 0, host.Finish()) << host.Errors().toStdString();
    EXPECT_GE(host.Summary().value(QStringLiteral("given_up")).toInt(), 2);
  }
}

TEST_F(HostEndToEnd, ASignalsStopWhoseFinalWriteIsNotConfirmedExitsFour) {
  StartSimulator(true, {"drop@S06"});
  JsonHost host(Port() + Args("-o 0.05 --write-timeout 0.05 --final-timeout 0.5 "
                              "--final-write S06=0 M09"));
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(host.WaitFor([](const QList<QJsonObject>& r) { return Count(r, "value") >= 1; }));
  host.Signal(SIGTERM);
  EXPECT_EQ(4, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(1, host.Summary().value(QStringLiteral("final_unconfirmed")).toInt());
}

struct FinalWriteCase {
  const char* name;
  const char* fault;  // on the line while the run stops
};

// The row's name in test listings, in place of its bytes.
void PrintTo(const FinalWriteCase& c, std::ostream* out) { *out << c.name; }

const FinalWriteCase kFinalWriteFaults[] = {
    {"NoReplyFromOneCode", "drop@M09"},
    {"CodeThatDoesNotExist", "nak=78@M09"},
    {"SpoiltReplies", "corrupt@M09"},
    // The final write's own confirmation lost now and then: it is sent again.
    {"ConfirmationLost", "drop:0.6@S06"},
};

class FinalWriteTest : public HostEndToEnd, public testing::WithParamInterface<FinalWriteCase> {};

// The stop lands at each moment of a failing request: its first try, its repeats, its give-up
// (which empties the driver's queues), and the good request after it.
TEST_P(FinalWriteTest, TheStopArrivesWhateverMomentTheRunEndsAt) {
  StartSimulator();
  for (int stopAfter = 1; stopAfter <= 5; ++stopAfter) {
    SCOPED_TRACE(testing::Message() << "stopped after " << stopAfter << " requests");
    Control("fault clear");
    Control("set S06=1");
    ASSERT_EQ(1, Image("S06"));
    Control(std::string("fault add ") + GetParam().fault);
    JsonHost host(Port() +
                  Args("--retries 2 -o 0.05 --write-timeout 0.05 --final-write S06=0 M09 M11") +
                  QStringList{QStringLiteral("--count"), QString::number(stopAfter)});
    ASSERT_TRUE(host.Started());
    const int exitCode = host.Finish();
    EXPECT_NE(4, exitCode) << host.Errors().toStdString();
    Control("fault clear");
    EXPECT_EQ(0, Image("S06")) << host.Errors().toStdString();
    bool confirmed = false;
    for (const QJsonObject& done : host.Records("write_done")) {
      confirmed = confirmed || CodeOf(done) == QLatin1String("S06");
    }
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(0, host.Summary().value(QStringLiteral("final_unconfirmed")).toInt());
  }
}

INSTANTIATE_TEST_SUITE_P(HostStop, FinalWriteTest, testing::ValuesIn(kFinalWriteFaults),
                         [](const testing::TestParamInfo<FinalWriteCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(HostEndToEnd, AFinalWriteNeverConfirmedIsAnErrorAndExitStatusFour) {
  StartSimulator(true, {"drop@S06"});
  JsonHost host(Port() + Args("-o 0.05 --write-timeout 0.05 --final-timeout 0.5 "
                              "--final-write S06=0 --count 3 M09"));
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(4, host.Finish()) << host.Errors().toStdString();
  EXPECT_TRUE(host.Errors().contains(QLatin1String("final write S06 <- 0 was not confirmed")))
      << host.Errors().toStdString();
  EXPECT_EQ(1, host.Summary().value(QStringLiteral("final_unconfirmed")).toInt());
  // Sent again and again until the time ran out, not given up after one request.
  EXPECT_GT(host.Summary()
                .value(QStringLiteral("status_counts"))
                .toObject()
                .value(QStringLiteral("43"))
                .toInt(),
            1);
}

TEST_F(HostEndToEnd, SeveralStationsAreEachReadAndAnAbsentOneKeepsTheOthersRate) {
  StartSimulator(true, {}, {1, 12});
  HoldValues();
  JsonHost host(Port() +
                Args("-a 1,12,20 --retries 2 -o 0.05 --write 12:S05=12.34 --count 40 M11 M12"));
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();  // station 20 was given up
  EXPECT_EQ(1234, Image("12:S05"));  // the write for station 12 went there alone
  EXPECT_NE(1234, Image("1:S05"));

  QMap<int, QStringList> read;
  for (const QJsonObject& value : host.Records("value")) {
    const int station = value.value(QStringLiteral("station")).toInt();
    read[station] << CodeOf(value);
    EXPECT_EQ(Image(std::to_string(station) + ":" + CodeOf(value).toStdString()), RawOf(value));
  }
  EXPECT_EQ(Args("M11 M12"), read.value(1));
  EXPECT_EQ(Args("M11 M12"), read.value(12));
  EXPECT_FALSE(read.contains(20));

  QMap<int, QJsonObject> stations;
  for (const QJsonValue& station : host.Summary().value(QStringLiteral("stations")).toArray()) {
    stations[station.toObject().value(QStringLiteral("station")).toInt()] = station.toObject();
  }
  ASSERT_EQ(3, stations.size());
  EXPECT_EQ(0, stations[20].value(QStringLiteral("good")).toInt());
  // Once given up, the absent station has one try a pass: the others have most requests.
  EXPECT_GT(stations[1].value(QStringLiteral("requests")).toInt(),
            2 * stations[20].value(QStringLiteral("requests")).toInt());
  EXPECT_TRUE(host.Errors().contains(QLatin1String("station 20 never answered")))
      << host.Errors().toStdString();
}

// A station switched off leaves the pass once given up, so that the others keep the line, and is
// probed alone (one request a probe); switched on again, it is back at the next probe.
struct AwayMoment {
  const char* name;
  int afterAwayMs;  // when the station is switched on again
  bool probeFails;  // a probe finds it still off
};

class StationAwayTest : public HostEndToEnd, public testing::WithParamInterface<AwayMoment> {};

TEST_P(StationAwayTest, ProbedAloneAndBackAtTheNextProbe) {
  const AwayMoment& moment = GetParam();
  StartSimulator(true, {}, {1, 2, 12});
  Control("station 12 off");
  JsonHost host(Port() + Args("-a 1,2,12 -o 0.1 --retries 1 --probe-max 1 --duration 5 M09 M11"));
  ASSERT_TRUE(host.Started());
  const auto awayRecord = [](const QList<QJsonObject>& records) {
    for (const QJsonObject& record : HostProcess::Filter(records, "station_away")) {
      if (record.value(QStringLiteral("station")).toInt() == 12) return true;
    }
    return false;
  };
  ASSERT_TRUE(host.WaitFor(awayRecord)) << host.Errors().toStdString();
  if (moment.afterAwayMs > 0) QThread::msleep(moment.afterAwayMs);
  Control("station 12 on");
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();  // a request was given up

  ASSERT_EQ(1, host.Count("station_away"));
  const QList<QJsonObject> back = host.Records("station_back");
  ASSERT_EQ(1, back.size());
  EXPECT_EQ(12, back[0].value(QStringLiteral("station")).toInt());
  // Read again after it is back.
  const double backAt = back[0].value(QStringLiteral("t")).toDouble();
  int readAfter = 0;
  for (const QJsonObject& value : host.Records("value")) {
    if (value.value(QStringLiteral("station")).toInt() == 12 &&
        value.value(QStringLiteral("t")).toDouble() >= backAt) {
      ++readAfter;
    }
  }
  EXPECT_GE(readAfter, 1);

  // While away: one request given up for no reply, then only probes, each one request.
  const QJsonObject summary = host.Summary();
  const QJsonObject codes = summary.value(QStringLiteral("status_counts")).toObject();
  EXPECT_EQ(1, codes.value(QStringLiteral("41")).toInt());  // the read list's give-up
  // Before it is back, the give-up's one repeat (--retries 1) is its only one: a probe is never
  // sent again.
  int repeatsWhileOff = 0;
  for (const QJsonObject& repeat : host.Records("repeat")) {
    if (repeat.value(QStringLiteral("station")).toInt() == 12 &&
        repeat.value(QStringLiteral("t")).toDouble() < backAt) {
      ++repeatsWhileOff;
    }
  }
  EXPECT_EQ(1, repeatsWhileOff);
  const int failedProbes = codes.value(QStringLiteral("44")).toInt();
  EXPECT_EQ(moment.probeFails, failedProbes >= 1);
  EXPECT_LE(failedProbes, 3);
  QMap<int, QJsonObject> stations;
  for (const QJsonValue& station : summary.value(QStringLiteral("stations")).toArray()) {
    stations[station.toObject().value(QStringLiteral("station")).toInt()] = station.toObject();
  }
  EXPECT_GT(stations[1].value(QStringLiteral("good")).toInt(), 20 * (1 + failedProbes));
  EXPECT_FALSE(host.Errors().contains(QLatin1String("never answered")));
}

INSTANTIATE_TEST_SUITE_P(HostStation, StationAwayTest,
                         testing::Values(AwayMoment{"BeforeTheFirstProbe", 0, false},
                                         AwayMoment{"AfterAProbeFoundItOff", 1500, true}),
                         [](const testing::TestParamInfo<AwayMoment>& row) {
                           return std::string(row.param.name);
                         });

// Four stations on a paced line of 19200 bit/s, some 34 requests a second.
class PeriodEndToEnd : public HostEndToEnd {
 protected:
  void StartPacedLine() {
    frenic_sim::SimulatorOptions options;
    options.stations = {1, 2, 3, 4};
    options.baud = 19200;
    options.paceBytes = true;
    StartSimulatorWith(std::move(options));
  }
  // The times of the values of `code` at `station`, in s.
  static QList<double> TimesOf(const JsonHost& host, int station, const char* code) {
    QList<double> times;
    for (const QJsonObject& value : host.Records("value")) {
      if (value.value(QStringLiteral("station")).toInt() == station &&
          CodeOf(value) == QLatin1String(code)) {
        times << value.value(QStringLiteral("t")).toDouble();
      }
    }
    return times;
  }
  static double LongestGap(const QList<double>& times) {
    double longest = 0;
    for (qsizetype i = 1; i < times.size(); ++i) longest = qMax(longest, times[i] - times[i - 1]);
    return longest;
  }
};

TEST_F(PeriodEndToEnd, ACodeAtItsPeriodAtEveryStationAndTheSettingsStillInTurn) {
  StartPacedLine();
  // In turn, 4 stations of 7 codes would read M09 every 0.8 s; at its period, every 0.3 s.
  JsonHost host(Port() + Args("-a 1:4 -b 19200 --log every --duration 4 M09@0.3s 2:M11@0.5s "
                              "F00 F01 F02 F03 F04 F05"));
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(0, host.Finish()) << host.Errors().toStdString();
  for (int station = 1; station <= 4; ++station) {
    SCOPED_TRACE(testing::Message() << "station " << station);
    const QList<double> m09 = TimesOf(host, station, "M09");
    ASSERT_GE(m09.size(), 10);
    EXPECT_LT(m09.first(), 0.6);
    EXPECT_LT(LongestGap(m09), 0.6);  // twice the period: a loaded machine's slack, not 0.8
    for (const char* setting : {"F00", "F01", "F02", "F03", "F04", "F05"}) {
      EXPECT_GE(TimesOf(host, station, setting).size(), 2) << setting;
    }
    // A code at its period at one station is read there alone.
    EXPECT_EQ(station == 2, TimesOf(host, station, "M11").size() >= 6);
    if (station != 2) {
      EXPECT_TRUE(TimesOf(host, station, "M11").isEmpty());
    }
  }
  const QJsonObject summary = host.Summary();
  const QJsonObject periods = summary.value(QStringLiteral("periods")).toObject();
  EXPECT_DOUBLE_EQ(4 / 0.3 + 2, periods.value(QStringLiteral("asked_per_s")).toDouble());
  EXPECT_DOUBLE_EQ(1, periods.value(QStringLiteral("stretch_most")).toDouble());
  // Every code's age at its worst, each station's M09 within its bound.
  const QJsonArray ages = summary.value(QStringLiteral("worst_age")).toArray();
  EXPECT_EQ(4 * 7 + 1, ages.size());
  for (const QJsonValue& age : ages) {
    const QJsonObject entry = age.toObject();
    if (entry.value(QStringLiteral("code")).toString() != QLatin1String("M09")) continue;
    EXPECT_DOUBLE_EQ(0.3, entry.value(QStringLiteral("period_s")).toDouble());
    EXPECT_LT(entry.value(QStringLiteral("worst_age_s")).toDouble(), 0.6);
  }
}

TEST_F(PeriodEndToEnd, PeriodsTheLineCannotCarryAreStretchedAndSaidSo) {
  StartPacedLine();
  // 80 requests a second asked of a line of some 34.
  JsonHost host(Port() + Args("-a 1:4 -b 19200 --log every --duration 2 M09@50ms F00"));
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(0, host.Finish()) << host.Errors().toStdString();
  EXPECT_TRUE(
      host.Errors().contains(QLatin1String("periods ask for 80.0 requests/s; the line "
                                           "carries")))
      << host.Errors().toStdString();
  const QJsonObject periods = host.Summary().value(QStringLiteral("periods")).toObject();
  EXPECT_GT(periods.value(QStringLiteral("stretch_most")).toDouble(), 2);
  // The codes without a period keep their share.
  for (int station = 1; station <= 4; ++station) {
    EXPECT_GE(TimesOf(host, station, "F00").size(), 1) << "station " << station;
  }
}

TEST_F(HostEndToEnd, ACodeThatDoesNotExistIsReportedOnceAndTakenOutOfThePass) {
  StartSimulator();
  HoldValues();
  // A code must be in the catalogue to be read at all: a site's file gives the line of one that
  // this unit does not have (another model's).
  const QString site = FilePath("site.tsv");
  ASSERT_TRUE(WriteOtherModelsCodes(site, {QStringLiteral("F60")}));
  JsonHost host(Port() + Args("--count 20 M11 F60 --codes") + QStringList{site});
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();
  ASSERT_EQ(1, Count(host.Records(), "give_up"));
  EXPECT_TRUE(host.Records("give_up")[0]
                  .value(QStringLiteral("detail"))
                  .toString()
                  .startsWith(QLatin1String("NAK 78")));
  const QJsonObject summary = host.Summary();
  // One request, refused and not repeated, then every request for M11.
  EXPECT_EQ(19, summary.value(QStringLiteral("good")).toInt());
  EXPECT_EQ(QJsonArray{QStringLiteral("F60 at station 1 (NAK 78)")},
            summary.value(QStringLiteral("absent_codes")).toArray());
}

TEST_F(HostEndToEnd, OtherNaksStayInThePass) {
  StartSimulator(true, {"nak=74@M12"});
  JsonHost host(Port() + Args("--retries 0 --count 10 M11 M12"));
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(5, Count(host.Records(), "give_up"));
  EXPECT_TRUE(host.Summary().value(QStringLiteral("absent_codes")).toArray().isEmpty());
}

// The read after a write is one read of its first word. When it fails, the write was still
// carried out (every block of it was answered): it ends written, with why nothing was read back,
// as the read ends, not when the run does.
TEST_F(HostEndToEnd, AReadBackThatFailsEndsItsWriteWrittenWithTheReason) {
  // A packed write is answered by one byte, which a cut to 8 bytes leaves whole; the read after
  // it is answered by a frame of 16, cut short.
  StartSimulator(true, {"truncate=8@S05"});
  JsonHost host(Port() + Args("-m packed --retries 1 -o 0.05 --write S05=12 --count 8 M09"));
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();  // the read was given up
  EXPECT_EQ(1200, Image("S05"));
  const QList<QJsonObject>& records = host.Records();
  qsizetype readGivenUp = -1;
  qsizetype written = -1;
  qsizetype stopping = -1;
  for (qsizetype i = 0; i < records.size(); ++i) {
    const QString event = records[i].value(QStringLiteral("event")).toString();
    const QString detail = records[i].value(QStringLiteral("detail")).toString();
    const bool ofS05 = CodeOf(records[i]) == QLatin1String("S05");
    if (event == QLatin1String("give_up") && ofS05) readGivenUp = i;
    if (event == QLatin1String("write_done") && ofS05) written = i;
    if (event == QLatin1String("note") && detail.startsWith(QLatin1String("stopping"))) {
      stopping = i;
    }
  }
  ASSERT_GE(readGivenUp, 0);
  ASSERT_GT(written, readGivenUp);
  EXPECT_LT(written, stopping);  // ended with its read, not left open until the end
  const QJsonObject done = records[written];
  EXPECT_EQ(QStringLiteral("not read back: 8 of 16 bytes"),
            done.value(QStringLiteral("detail")).toString());
  EXPECT_FALSE(done.contains(QStringLiteral("read_back")));
  const QJsonObject summary = host.Summary();
  EXPECT_EQ(1, summary.value(QStringLiteral("writes_done")).toInt());
  EXPECT_EQ(0, summary.value(QStringLiteral("writes_failed")).toInt());
}

// The summary's counts of each station, by its number.
QMap<int, QJsonObject> StationsOf(const QJsonObject& summary) {
  QMap<int, QJsonObject> stations;
  for (const QJsonValue& station : summary.value(QStringLiteral("stations")).toArray()) {
    stations[station.toObject().value(QStringLiteral("station")).toInt()] = station.toObject();
  }
  return stations;
}

// A refusal is an answer: stations that refuse every request are there. Neither goes away, each
// keeps its share of the pass, and neither is named as one that never answered.
TEST_F(HostEndToEnd, AStationThatOnlyRefusesIsUp) {
  StartSimulator(true, {"nak=79"}, {1, 2});
  JsonHost host(Port() + Args("-a 1,2 --retries 1 -o 0.05 --count 12 M09 M11"));
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(0, host.Count("station_away"));
  const QMap<int, QJsonObject> stations = StationsOf(host.Summary());
  ASSERT_EQ(2, stations.size());
  for (int station : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "station " << station);
    const QJsonObject counts = stations.value(station);
    EXPECT_EQ(6, counts.value(QStringLiteral("requests")).toInt());
    EXPECT_EQ(6, counts.value(QStringLiteral("refused")).toInt());
    EXPECT_EQ(0, counts.value(QStringLiteral("timed_out")).toInt());
    EXPECT_FALSE(counts.contains(QStringLiteral("away_since_s")));
  }
  EXPECT_EQ(0, host.Summary().value(QStringLiteral("repeated")).toInt());
  EXPECT_FALSE(host.Errors().contains(QLatin1String("never answered")))
      << host.Errors().toStdString();
}

bool HasStationRecord(const QList<QJsonObject>& records, const char* event, int station) {
  for (const QJsonObject& record : HostProcess::Filter(records, event)) {
    if (record.value(QStringLiteral("station")).toInt() == station) return true;
  }
  return false;
}

// A probe of a station away that the station answers with a refusal has found it: it is back,
// and its codes are in the pass again.
TEST_F(HostEndToEnd, ARefusalBringsAStationAwayBackIntoThePass) {
  StartSimulator(true, {}, {1, 12});
  Control("station 12 off");
  JsonHost host(Port() + Args("-a 1,12 -o 0.1 --retries 1 --probe-max 1 --duration 8 M09 M11"));
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(host.WaitFor([](const QList<QJsonObject>& records) {
    return HasStationRecord(records, "station_away", 12);
  })) << host.Errors().toStdString();
  // Its probe reads M09, its first code: refused from now on, at every station.
  Control("fault add nak=79@M09");
  Control("station 12 on");
  ASSERT_TRUE(host.WaitFor([](const QList<QJsonObject>& records) {
    return HasStationRecord(records, "station_back", 12);
  })) << host.Errors().toStdString();
  const qsizetype back = host.Records().size();
  EXPECT_TRUE(host.WaitFor([back](const QList<QJsonObject>& records) {
    for (const QJsonObject& value : HostProcess::Filter(records.mid(back), "value")) {
      if (value.value(QStringLiteral("station")).toInt() == 12 &&
          CodeOf(value) == QLatin1String("M11")) {
        return true;
      }
    }
    return false;
  })) << host.Errors().toStdString();
  host.Signal(SIGINT);
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(1, host.Count("station_away"));
  const QJsonObject counts = StationsOf(host.Summary()).value(12);
  EXPECT_GE(counts.value(QStringLiteral("refused")).toInt(), 1);
  EXPECT_FALSE(counts.contains(QStringLiteral("away_since_s")));
}

// A final write to a station that is away is sent all the same, not failed at once as a write
// while polling is: the stop gets there when the station answers again.
TEST_F(HostEndToEnd, AFinalWriteToAStationAwayIsStillSent) {
  StartSimulator(true, {}, {1, 12});
  Control("set 12:S06=1");
  Control("station 12 off");
  JsonHost host(Port() + Args("-a 1,12 -o 0.05 --write-timeout 0.05 --retries 1 --final-timeout 10 "
                              "--final-write 12:S06=0 M09"));
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(host.WaitFor([](const QList<QJsonObject>& records) {
    return HasStationRecord(records, "station_away", 12);
  })) << host.Errors().toStdString();
  host.Signal(SIGINT);
  // Sent while the station is away, and given up for no reply.
  ASSERT_TRUE(host.WaitFor([](const QList<QJsonObject>& records) {
    for (const QJsonObject& giveUp : HostProcess::Filter(records, "give_up")) {
      if (giveUp.value(QStringLiteral("station")).toInt() == 12 &&
          CodeOf(giveUp) == QLatin1String("S06")) {
        return true;
      }
    }
    return false;
  })) << host.Errors().toStdString();
  Control("station 12 on");
  // Not 4: it was confirmed; and the give-ups of the away station make no failure of the stop.
  EXPECT_EQ(0, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(0, Image("12:S06"));
  ASSERT_EQ(1, host.Count("write_done"));
  EXPECT_EQ(12, host.Records("write_done")[0].value(QStringLiteral("station")).toInt());
  EXPECT_EQ(0, host.Count("write_failed"));
}

TEST_F(HostEndToEnd, RequestsKeepTheInvertersPauseAndThePollInterval) {
  StartSimulator();
  JsonHost host(Port() + Args("--trace -l 150 --count 6 M09 M11"));
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(0, host.Finish()) << host.Errors().toStdString();
  const QList<QJsonObject> frames = host.Records("frame");
  ASSERT_EQ(6, frames.size());
  auto startOf = [&frames](qsizetype i) { return frames[i].value(QStringLiteral("t")).toDouble(); };
  for (qsizetype i = 1; i < frames.size(); ++i) {
    // At least 10 ms from the end of a reply to the next request.
    const double replyEnd =
        startOf(i - 1) + frames[i - 1].value(QStringLiteral("round_trip_ms")).toDouble() / 1000.0;
    EXPECT_GE(startOf(i) - replyEnd, 0.0095) << "frame " << i;
  }
  // Two codes a pass, and a pass every 150 ms from the first request. Passes are timed in
  // whole milliseconds and the trace shows when each write started, to the microsecond.
  EXPECT_GE(startOf(2) - startOf(0), 0.149);
  EXPECT_GE(startOf(4) - startOf(0), 0.299);
}

TEST_F(HostEndToEnd, LocalWritesStayInTheDriver) {
  StartSimulator();
  const int before = Image("S05");
  JsonHost host(Port() + Args("--local-writes --write S05=12.34 -1 F03"));
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(0, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(before, Image("S05"));
  ASSERT_EQ(1, Count(host.Records(), "write_done"));
  EXPECT_TRUE(host.Records("write_done")[0]
                  .value(QStringLiteral("detail"))
                  .toString()
                  .contains(QLatin1String("store only")));
  EXPECT_EQ(1, host.Summary().value(QStringLiteral("requests")).toInt());  // the read of F03 alone
}

struct LineShapeCase {
  const char* name;
  const char* fault;
  const char* hostOptions;
};

// The row's name in test listings, in place of its bytes.
void PrintTo(const LineShapeCase& c, std::ostream* out) { *out << c.name; }

class LineShapeTest : public HostEndToEnd, public testing::WithParamInterface<LineShapeCase> {};

TEST_P(LineShapeTest, RepliesAreTakenWholeAndRight) {
  StartSimulator(true, {GetParam().fault});
  HoldValues();
  JsonHost host(Port() + Args(GetParam().hostOptions) + Args("-1 M09 M11 M12 M21"));
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(0, host.Finish()) << host.Errors().toStdString();
  ASSERT_EQ(4, Count(host.Records(), "value"));
  for (const QJsonObject& value : host.Records("value")) {
    EXPECT_EQ(Image(CodeOf(value).toStdString()), RawOf(value)) << CodeOf(value).toStdString();
  }
  EXPECT_EQ(0, host.Summary().value(QStringLiteral("echo_mismatches")).toInt());
}

INSTANTIATE_TEST_SUITE_P(HostLine, LineShapeTest,
                         testing::Values(LineShapeCase{"Split", "split=8", ""},
                                         LineShapeCase{"EchoStripped", "echo", "--echo"}),
                         [](const testing::TestParamInfo<LineShapeCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(HostEndToEnd, EchoOnALineThatDoesNotEchoIsHintedOnce) {
  StartSimulator();
  JsonHost host(Port() + Args("--echo -o 0.05 --retries 0 --count 6 M09"));
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, host.Finish());
  EXPECT_EQ(1, host.Errors().count(QLatin1String("leave out --echo")))
      << host.Errors().toStdString();
  EXPECT_EQ(0, Count(host.Records(), "echo_mismatch"));
}

// frenic-poll on a pseudo-terminal of a fixed size, as a user's window: what it draws.
class TerminalRun {
 public:
  TerminalRun(int rows, int columns, const QStringList& arguments, const char* term) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    std::vector<std::string> copies = {FRENIC_POLL_PATH, "--driver", FRENIC_MODULE_PATH};
    for (const QString& argument : arguments) copies.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& copy : copies) argv.push_back(copy.data());
    argv.push_back(nullptr);
    pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      setenv("TERM", term, 1);
      setenv("LANG", "C.UTF-8", 1);
      unsetenv("NO_COLOR");
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TerminalRun() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
  // Reads what it draws for `ms` milliseconds, or until it ends.
  void Read(int ms) {
    QElapsedTimer clock;
    clock.start();
    pollfd ready{master, POLLIN, 0};
    while (clock.elapsed() < ms && poll(&ready, 1, 20) >= 0) {
      if (!(ready.revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      const ssize_t count = read(master, buffer, sizeof buffer);
      if (count <= 0) break;
      drawn.append(buffer, count);
    }
  }
  void Resize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master, TIOCSWINSZ, &size);  // the kernel sends it SIGWINCH
  }
  // The line counts of the redraws: each redraw goes back up by the lines of the one before.
  QList<int> LinesGoneBackUp() const {
    QList<int> counts;
    QRegularExpressionMatchIterator it =
        QRegularExpression(QStringLiteral("\\x1b\\[(\\d+)A")).globalMatch(QString::fromUtf8(drawn));
    while (it.hasNext()) counts << it.next().captured(1).toInt();
    return counts;
  }

  pid_t pid = -1;
  int master = -1;
  QByteArray drawn;
};

TEST(HostTerminal, TheTableFitsTheWindowAndFollowsItsSize) {
  const QStringList arguments = Args(
      "--simulate --write S05=30 --write S06=1 --duration 4 "
      "M09 M05 M11 M12 M21 M14 F03 F07 F08 S05 S06 M26 F01 F02");
  TerminalRun run(/*rows=*/12, /*columns=*/80, arguments, "xterm");
  ASSERT_GT(run.pid, 0);
  run.Read(1500);
  const QList<int> small = run.LinesGoneBackUp();
  ASSERT_FALSE(small.isEmpty()) << run.drawn.toStdString();
  for (int lines : small) EXPECT_LE(lines, 11);  // never taller than the window
  EXPECT_TRUE(run.drawn.contains("... ")) << run.drawn.toStdString();
  EXPECT_TRUE(run.drawn.contains(" more"));
  // The banner once, as the table's first line, cut to the width.
  QString shown = QString::fromUtf8(run.drawn);
  shown.remove(QRegularExpression(QStringLiteral("\\x1b\\[[0-9;]*[A-Za-z]|\\r")));
  const QStringList shownLines = shown.split(QLatin1Char('\n'));
  for (const QString& line : shownLines) EXPECT_LT(line.size(), 80) << line.toStdString();
  // Once a drawing, at its top: not printed above the table as well.
  EXPECT_LE(shown.count(QLatin1String("frenic-poll: ")), small.size() + 1);

  const qsizetype before = run.drawn.size();
  run.Resize(40, 100);
  run.Read(1500);
  const QByteArray after = run.drawn.mid(before);
  EXPECT_TRUE(after.contains("\x1b[H\x1b[J")) << "no redraw from the top after the resize";
  int tallest = 0;
  for (int lines : run.LinesGoneBackUp().mid(small.size())) tallest = qMax(tallest, lines);
  EXPECT_GT(tallest, 11);  // the taller window holds the whole table
  EXPECT_LE(tallest, 39);
}

TEST(HostTerminal, DumbTerminalsGetPlainLines) {
  TerminalRun run(24, 80, Args("--simulate -1 M09 M11"), "dumb");
  ASSERT_GT(run.pid, 0);
  run.Read(3000);
  EXPECT_FALSE(run.drawn.contains("\x1b[")) << run.drawn.toStdString();
  EXPECT_TRUE(run.drawn.contains("M09 output frequency")) << run.drawn.toStdString();
}

TEST(TraceLayout, HostAndSimulatorPrintAFrameAlike) {
  // The worked read of M09 at station 12, as frenic-poll sent it and frenic-sim took it in.
  const QByteArray request = QByteArray::fromHex("01313205524D3039203030303003 3533");
  QString out;
  QString err;
  QTextStream outStream(&out);
  QTextStream errStream(&err);
  PollReport report(OutputFormat::Lines, /*trace=*/true, false, outStream, errStream);
  TraceRecord record;
  record.sentClock = QStringLiteral("12:00:00.000");
  record.request = request;
  report.Trace(record);
  const std::vector<std::uint8_t> bytes(request.begin(), request.end());
  const std::string simulator =
      frenic_sim::TraceLine("12:00:00.000", frenic_sim::kFromHost, frenic_sim::ByteView(bytes));
  EXPECT_EQ(simulator, out.split(QLatin1Char('\n')).first().toStdString());
  EXPECT_EQ("12:00:00.000 <- --  | nothing  | 0.0 ms",
            trace_layout::FrameLine("12:00:00.000", trace_layout::kToHost, "",
                                    {"nothing", "", "0.0 ms"}));
}

// A 2-wire adapter that hears itself, and no --echo: the driver must not take the request for
// the inverter's answer (it would store 0), and each failure says why and what to do.
TEST_F(HostEndToEnd, EchoWithoutEchoStrippingFailsEveryRequestWithTheReason) {
  StartSimulator(true, {"echo"});
  HoldValues();
  JsonHost host(Port() + Args("-v --retries 1 -o 0.05 --count 6 M11 M12"));
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(0, Count(host.Records(), "value"));  // never a value of 0
  const QJsonObject summary = host.Summary();
  EXPECT_EQ(0, summary.value(QStringLiteral("good")).toInt());
  EXPECT_EQ(6, summary.value(QStringLiteral("requests")).toInt());
  const QList<QJsonObject> giveUps = host.Records("give_up");
  EXPECT_EQ(3, giveUps.size());  // each request repeated once, then given up
  for (const QJsonObject& giveUp : giveUps) {
    const int status = giveUp.value(QStringLiteral("status")).toInt();
    EXPECT_TRUE(status != 1 && status != 100) << status;
    EXPECT_TRUE(giveUp.value(QStringLiteral("detail")).toString().contains(QLatin1String("--echo")))
        << QJsonDocument(giveUp).toJson().toStdString();
  }
  // -v shows the driver's own reason.
  EXPECT_TRUE(host.Errors().contains(QLatin1String("no ACK at 3"))) << host.Errors().toStdString();
  EXPECT_TRUE(host.Errors().contains(QLatin1String("equal the request sent")))
      << host.Errors().toStdString();
}

// The value rows of a run's standard output, in its format.
int ValueRows(const char* format, const QString& output) {
  int rows = 0;
  for (const QString& line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    if (QLatin1String(format) == QLatin1String("csv")) {
      rows += line.section(QLatin1Char(','), 2, 2) == QLatin1String("value");
    } else if (QLatin1String(format) == QLatin1String("json")) {
      rows += QJsonDocument::fromJson(line.toUtf8()).object().value(QStringLiteral("event")) ==
              QLatin1String("value");
    } else {
      rows += line.contains(QLatin1String(" = "));  // "M09 output frequency = 0.00 Hz (0x0000)"
    }
  }
  return rows;
}

struct LogRowsCase {
  const char* name;
  const char* format;
  const char* log;
  int valueRows;  // of the 6 requests over M09 and F03, whose words stay as they are
};

void PrintTo(const LogRowsCase& c, std::ostream* out) { *out << c.name; }

class LogRowsTest : public testing::TestWithParam<LogRowsCase> {};

// The simulated motor stands still: M09 and F03 answer the same word at every read.
TEST_P(LogRowsTest, EveryReadIsARowWhenAskedAndEachChangeOtherwise) {
  const LogRowsCase& c = GetParam();
  HostProcess host(Args("--simulate --count 6 -f") + Args(c.format) + Args("--log") + Args(c.log) +
                       Args("M09 F03"),
                   kWaitMs);
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(0, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(c.valueRows, ValueRows(c.format, host.Output())) << host.Output().toStdString();
}

INSTANTIATE_TEST_SUITE_P(HostLog, LogRowsTest,
                         testing::Values(LogRowsCase{"CsvChanges", "csv", "changes", 2},
                                         LogRowsCase{"CsvEvery", "csv", "every", 6},
                                         LogRowsCase{"JsonChanges", "json", "changes", 2},
                                         LogRowsCase{"JsonEvery", "json", "every", 6},
                                         LogRowsCase{"LinesChanges", "lines", "changes", 2},
                                         LogRowsCase{"LinesEvery", "lines", "every", 6}),
                         [](const testing::TestParamInfo<LogRowsCase>& row) {
                           return std::string(row.param.name);
                         });

struct UsageCase {
  const char* name;
  const char* arguments;
  int exitCode;
  const char* says;  // on stderr, or on stdout for the help
};

TEST(HostProgram, ExitCodesAndMessagesOfUsage) {
  const UsageCase cases[] = {
      {"help", "--help", 0, "Usage: frenic-poll"},
      {"badOption", "-p /dev/null -b 9601 M09", 2, "1200, 2400, 4800, 9600 or 19200"},
      // What could not be used is not bad usage: exit status 3.
      {"missingModule", "--driver /nonexistent.so -p /dev/null M09", 3, "/nonexistent.so"},
      {"missingPort", "-p /dev/nonexistent-port M09", 3, "does not exist"},
      {"portAsFirstArgument", "/dev/nonexistent-port M09", 3, "does not exist"},
      {"version", "-V", 0, "driver module: "},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    // --driver MODULE goes first: a --driver of the case's own wins.
    HostProcess process(Args(c.arguments), kWaitMs);
    const int exitCode = process.Finish();
    ASSERT_NE(-1, exitCode);
    EXPECT_EQ(c.exitCode, exitCode);
    const QString said = process.Errors() + process.Output();
    EXPECT_TRUE(said.contains(QLatin1String(c.says))) << said.toStdString();
  }
}

// As a systemd service: READY once polling has begun, then WATCHDOG from the request loop, and
// STOPPING at the end, on a notification socket of the test's own.
TEST(HostService, ReadyThenWatchdogFromTheRequestLoop) {
  QTemporaryDir directory;
  const QByteArray path = directory.filePath(QStringLiteral("notify")).toLocal8Bit();
  const int manager = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), address.sun_path);
  ASSERT_EQ(0, bind(manager, reinterpret_cast<sockaddr*>(&address), sizeof address));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(path));
  environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("100000"));
  HostProcess host(Args("-f json --simulate --duration 1 M09"), kWaitMs, environment);
  ASSERT_TRUE(host.Started());
  // Read as the service manager does, at once: a full socket would hold the program up.
  QStringList messages;
  const auto drain = [&messages, manager] {
    char buffer[4096];
    ssize_t size = 0;
    while ((size = recv(manager, buffer, sizeof buffer, 0)) > 0) {
      messages << QString::fromUtf8(buffer, static_cast<qsizetype>(size));
    }
  };
  QElapsedTimer clock;
  clock.start();
  while (host.Running() && clock.elapsed() < kWaitMs) {
    host.Take(10);
    drain();
  }
  host.Take();
  drain();
  close(manager);
  EXPECT_EQ(0, host.Summary().value(QStringLiteral("exit_code")).toInt(-1))
      << host.Errors().toStdString();
  ASSERT_GE(messages.size(), 3) << messages.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(messages.first().startsWith(QLatin1String("READY=1")));
  EXPECT_GE(messages.count(QStringLiteral("WATCHDOG=1")), 5);  // 1 s at one every 50 ms
  EXPECT_EQ(QStringLiteral("STOPPING=1"), messages.last());
}

// Values on the command line in the code's unit, by name and raw, as the words the inverter
// holds afterwards.
struct UnitWriteCase {
  const char* name;
  const char* writes;
  const char* code;
  int word;
};
void PrintTo(const UnitWriteCase& c, std::ostream* out) { *out << c.name; }

const UnitWriteCase kUnitWrites[] = {
    {"HertzWithDecimals", "--write S05=30.5", "S05", 3050},
    {"HertzWithItsUnit", "--write S05=30.5Hz", "S05", 3050},
    {"RawHex", "--write S05=raw:0x0BB8", "S05", 3000},
    {"RunForwardByName", "--write S06=FWD", "S06", 0x0001},
    {"BitsJoined", "--write S06=REV+X1", "S06", 0x0006},
    {"SecondsOfTheNextCode", "--write F07=12.5,20", "F08", 200},
    {"FinalStopByName", "--write S06=FWD --final-write S06=STOP", "S06", 0x0000},
};

class UnitWriteTest : public HostEndToEnd, public testing::WithParamInterface<UnitWriteCase> {};

TEST_P(UnitWriteTest, ArrivesAsTheWord) {
  StartSimulator();
  JsonHost host(Port() + Args(GetParam().writes) + Args("-1 F03"));
  ASSERT_TRUE(host.Started());
  ASSERT_EQ(0, host.Finish()) << host.Errors().toStdString();
  EXPECT_EQ(GetParam().word, Image(GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(HostValues, UnitWriteTest, testing::ValuesIn(kUnitWrites),
                         [](const testing::TestParamInfo<UnitWriteCase>& row) {
                           return std::string(row.param.name);
                         });

// The fault seen in a run: S05=-1 went out as 0xFFFF and the inverter read 655.35 Hz. A value
// outside the code's range is refused before anything is sent, with the range, and exit 2.
TEST_F(HostEndToEnd, AWriteOutOfItsRangeIsRefusedBeforeAnythingIsSent) {
  const struct {
    const char* writes;
    const char* says;
  } cases[] = {
      {"--write S05=-1", "0.00 to 400.00 Hz"},
      {"--write S05=500", "0.00 to 400.00 Hz"},
      {"--write S05=3000", "0.00 to 400.00 Hz"},  // the old raw spelling is 3000 Hz now
      {"--write S05=30 --final-write S06=JOG", "FWD REV"},
      {"--write M09=1", "read-only"},
  };
  StartSimulator();
  Control("set S05=1234");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writes);
    JsonHost host(Port() + Args(c.writes) + Args("-1 F03"));
    ASSERT_TRUE(host.Started());
    EXPECT_EQ(2, host.Finish());
    EXPECT_TRUE(host.Errors().contains(QLatin1String(c.says))) << host.Errors().toStdString();
    EXPECT_EQ(0, Requests());
    EXPECT_EQ(1234, Image("S05"));
  }
}

// A restore, or its --dry-run, says what writing a link code does before it would write it.
TEST_F(HostEndToEnd, ARestorePlanWarnsOfTheCodesThatMoveTheUnitOffTheLine) {
  StartSimulator();
  const QString file = FilePath("other-unit.json");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(R"({"format": 1, "inverters": [{"station": 1, "codes": [
        {"group": "F", "number": 7, "raw": 100},
        {"group": "H", "number": 31, "raw": 5},
        {"group": "H", "number": 34, "raw": 2}]}]})");
  }
  HostProcess host(Port() + Args("--restore") + QStringList{file} + Args("--dry-run"), kWaitMs);
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();  // codes differ
  const QString out = host.Output();
  EXPECT_TRUE(
      out.contains(QLatin1String("warning: H31 (station address): moves the unit to "
                                 "another station address")))
      << out.toStdString();
  EXPECT_TRUE(
      out.contains(QLatin1String("warning: H34 (line speed): changes the unit's line "
                                 "speed")))
      << out.toStdString();
  EXPECT_FALSE(out.contains(QLatin1String("warning: F07"))) << out.toStdString();
  EXPECT_EQ(1, Image("H31"));  // nothing written
  EXPECT_EQ(1, Image("H34"));
}

// --audit: one JSON line for every write, from the command line, the final writes and a restore
// (MQTT's in the MQTT tests), with the value before, the value asked and the value read back
// after it; the file is appended to, never rewritten.
TEST_F(HostEndToEnd, TheAuditFileHasALineForEveryWriteFromEachPath) {
  StartSimulator();
  Control("set F07=250");
  const QString audit = FilePath("audit.jsonl");
  {
    JsonHost host(Port() + Args("--write S05=30 --final-write S06=STOP -1 M09 --audit") +
                  QStringList{audit});
    ASSERT_TRUE(host.Started());
    ASSERT_EQ(0, host.Finish()) << host.Errors().toStdString();
  }
  const QString file = FilePath("f07.json");
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(R"({"format": 1, "inverters": [{"station": 1, "codes": [
        {"group": "F", "number": 7, "raw": 100}]}]})");
  }
  {
    HostProcess host(Port() + Args("--restore") + QStringList{file} + Args("--force --audit") +
                         QStringList{audit},
                     kWaitMs);
    ASSERT_TRUE(host.Started());
    ASSERT_EQ(0, host.Finish()) << host.Errors().toStdString();
  }
  QFile in(audit);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  QList<QJsonObject> lines;
  for (const QByteArray& line : in.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    ASSERT_EQ(QJsonParseError::NoError, error.error) << line.toStdString();
    lines << document.object();
  }
  ASSERT_EQ(3, lines.size());
  const struct {
    const char* source;
    const char* code;
    int asked;
    bool hasBefore;
    int before;
  } expected[] = {
      {"command line", "S05", 3000, false, 0},
      {"final write", "S06", 0, false, 0},
      {"restore", "F07", 100, true, 250},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].source);
    const QJsonObject& line = lines[i];
    EXPECT_EQ(QLatin1String(expected[i].source), line.value(QStringLiteral("source")).toString());
    EXPECT_EQ(QLatin1String(expected[i].code), line.value(QStringLiteral("code")).toString());
    EXPECT_EQ(1, line.value(QStringLiteral("station")).toInt());
    EXPECT_EQ(QStringLiteral("written"), line.value(QStringLiteral("result")).toString());
    const auto raw = [&line](const char* key) {
      return line.value(QLatin1String(key)).toObject().value(QStringLiteral("raw")).toInt(-1);
    };
    EXPECT_EQ(expected[i].asked, raw("asked"));
    EXPECT_EQ(expected[i].asked, raw("read_back"));
    EXPECT_EQ(expected[i].hasBefore, !line.value(QStringLiteral("before")).isNull());
    if (expected[i].hasBefore) {
      EXPECT_EQ(expected[i].before, raw("before"));
    }
    EXPECT_TRUE(
        QDateTime::fromString(line.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs)
            .isValid());
    EXPECT_GE(line.value(QStringLiteral("took_ms")).toInt(-1), 0);
  }
  EXPECT_EQ(QStringLiteral("30.00 Hz"),
            lines[0].value(QStringLiteral("asked")).toObject().value(QStringLiteral("shown")));
}

TEST_F(HostEndToEnd, AnAuditFileThatCannotBeWrittenStopsTheRunBeforeAnythingIsSent) {
  StartSimulator();
  JsonHost host(Port() + Args("--write S05=30 -1 M09 --audit") +
                QStringList{FilePath("no-such-folder/audit.jsonl")});
  ASSERT_TRUE(host.Started());
  EXPECT_EQ(2, host.Finish());
  EXPECT_TRUE(host.Errors().contains(QLatin1String("--audit"))) << host.Errors().toStdString();
  EXPECT_EQ(0, Requests());
}

// SIGHUP reads the line's file again: another code is read at once, a new speed is said and kept.
TEST(HostReload, ANewCodeInPlaceANewSpeedKept) {
  QTemporaryDir directory;
  const QString path = directory.filePath(QStringLiteral("line1.toml"));
  const auto write = [&path](const char* text) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
  };
  write("simulate = true\nread = [\"M09\"]\nduration = \"20\"\nformat = \"json\"\n");
  HostProcess host({QStringLiteral("--config"), path}, kWaitMs);
  ASSERT_TRUE(host.Started());
  const auto valueOf = [](const char* code) {
    return [code](const QList<QJsonObject>& records) {
      for (const QJsonObject& value : HostProcess::Filter(records, "value")) {
        if (value.value(QStringLiteral("code")).toString() == QLatin1String(code)) return true;
      }
      return false;
    };
  };
  ASSERT_TRUE(host.WaitFor(valueOf("M09"))) << host.Errors().toStdString();
  write(
      "simulate = true\nread = [\"M09\", \"F07\"]\nduration = \"20\"\nformat = \"json\"\n"
      "baud = 19200\n");
  host.Signal(SIGHUP);
  EXPECT_TRUE(host.WaitFor(valueOf("F07"))) << host.Errors().toStdString();
  host.Signal(SIGTERM);
  EXPECT_EQ(0, host.Finish()) << host.Errors().toStdString();
  EXPECT_TRUE(host.Errors().contains(QLatin1String("the codes read changed")))
      << host.Errors().toStdString();
  EXPECT_TRUE(host.Errors().contains(QLatin1String("baud cannot change while the line runs")))
      << host.Errors().toStdString();
}

// A code that does not exist (NAK 78) stays out when SIGHUP reads the file again and the code is
// still named, in turn and at its period alike: asked once, reported once.
TEST(HostReload, ACodeThatDoesNotExistStaysOutAfterAReload) {
  QTemporaryDir directory;
  const QString path = directory.filePath(QStringLiteral("line1.toml"));
  const auto write = [&path](const char* read) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(
        QByteArray("simulate = true\nduration = \"20\"\nformat = \"json\"\nlog = \"every\"\n") +
        "read = [" + read + "]\n");
  };
  const QString site = directory.filePath(QStringLiteral("site.tsv"));
  ASSERT_TRUE(WriteOtherModelsCodes(site, {QStringLiteral("F60"), QStringLiteral("F61")}));
  write(R"("M11", "F60", "F61@200ms")");
  HostProcess host({QStringLiteral("--config"), path, QStringLiteral("--codes"), site}, kWaitMs);
  ASSERT_TRUE(host.Started());
  const auto givenUp = [](const QList<QJsonObject>& records, const char* code) {
    int count = 0;
    for (const QJsonObject& giveUp : HostProcess::Filter(records, "give_up")) {
      count += CodeOf(giveUp) == QLatin1String(code);
    }
    return count;
  };
  ASSERT_TRUE(host.WaitFor([&givenUp](const QList<QJsonObject>& records) {
    return givenUp(records, "F60") >= 1 && givenUp(records, "F61") >= 1;
  })) << host.Errors().toStdString();
  write(R"("M11", "F60", "F61@200ms", "F07")");
  host.Signal(SIGHUP);
  // F07 read again and again: F60 would have had its turn by now, F61 its period many times.
  ASSERT_TRUE(host.WaitFor([](const QList<QJsonObject>& records) {
    int reads = 0;
    for (const QJsonObject& value : HostProcess::Filter(records, "value")) {
      reads += CodeOf(value) == QLatin1String("F07");
    }
    return reads >= 10;
  })) << host.Errors().toStdString();
  host.Signal(SIGTERM);
  EXPECT_EQ(1, host.Finish()) << host.Errors().toStdString();
  EXPECT_TRUE(host.Errors().contains(QLatin1String("the codes read changed")))
      << host.Errors().toStdString();
  EXPECT_EQ(1, givenUp(host.Records(), "F60"));
  EXPECT_EQ(1, givenUp(host.Records(), "F61"));
  QStringList absent;
  for (const QJsonValue& code : host.Summary().value(QStringLiteral("absent_codes")).toArray()) {
    absent << code.toString();
  }
  absent.sort();
  EXPECT_EQ("F60 at station 1 (NAK 78); F61 at station 1 (NAK 78)",
            absent.join(QStringLiteral("; ")).toStdString());
}

}  // namespace
}  // namespace host
