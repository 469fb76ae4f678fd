// The poller and an outlet beside its output (an EventSink and WriteSource), against the inverter simulator over
// a real pseudo-terminal pair: every read reaches the observer, a write it hands back goes to
// the inverter and its end comes back, a refused one with its NAK, a replaced one at once with
// the write in its place, one past the ledger's bound as busy, and a lost line is told.
#include "cycle/events.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>

#include "link/driver_module.h"
#include "embedded_simulator.h"
#include "output/poll_report.h"
#include "cycle/poller.h"
#include "link/serial_line.h"

namespace host {
namespace {

constexpr qint32 kAreaF = 0;
constexpr qint32 kAreaS = 7;
constexpr qint32 kAreaM = 8;

class RecordingObserver : public EventSink, public WriteSource {
 public:
  struct Read {
    qint32 station, area, number;
    quint16 raw;
  };
  struct Ended {
    qint32 id;
    WriteOutcome outcome;
    qint32 status;
    int nak;
    QString reason;
    qint32 supersededBy;
    QList<quint16> newerWords;
    bool hasBefore;
    quint16 before;
    bool hasReadBack;
    quint16 readBack;
    qint64 tookMs;
  };
  // A write request as it went on the line.
  struct Sent {
    qint32 station;
    char group;
    qint32 number;
    quint16 word;
  };
  // A read request as it went on the line, in order among the writes.
  struct Asked {
    char command;  // 'R' or 'W'
    char group;
    qint32 number;
  };

  void Emit(const Event& event) override {
    switch (event.kind) {
      case EventKind::Value:
        reads.append({event.station, event.area, event.number, event.raw});
        break;
      case EventKind::GiveUp:
        failures.append({event.isWrite, event.number});
        break;
      case EventKind::WriteDone:
      case EventKind::WriteFailed:
        if (event.writeId != 0) {
          ended.append({event.writeId, event.writeOutcome, event.status, event.nak, event.detail,
                        event.supersededBy, event.newerWords, event.hasBefore, event.before,
                        event.hasReadBack, event.readBack, event.tookMs});
        }
        break;
      case EventKind::PortLost:
        ++linesLost;
        break;
      case EventKind::PortReopened:
        ++linesBack;
        break;
      default:
        break;
    }
  }
  // Read off the frame: SOH st st ENQ 'W' group n n polarity d d d d ETX sum sum.
  void Trace(const TraceRecord& record) override {
    const QByteArray& frame = record.request;
    if (frame.size() >= 8) asked.append({frame.at(4), frame.at(5), frame.mid(6, 2).toInt()});
    if (frame.size() < 13 || frame.at(4) != 'W') return;
    sent.append({frame.mid(1, 2).toInt(), frame.at(5), frame.mid(6, 2).toInt(),
                 static_cast<quint16>(frame.mid(9, 4).toUInt(nullptr, 16))});
  }
  QList<OutsideWrite> TakeWrites() override {
    ++calls;
    // The write goes out once the first reads are in, as one from a broker would.
    if (calls < 5 || toHand.isEmpty()) return {};
    QList<OutsideWrite> handed = toHand;
    toHand.clear();
    return handed;
  }

  QList<OutsideWrite> toHand;
  QList<Read> reads;
  QList<QPair<bool, qint32>> failures;
  QList<Ended> ended;
  QList<Sent> sent;
  QList<Asked> asked;
  int linesLost = 0;
  int linesBack = 0;
  int calls = 0;
};

// The Value events a sink gets, with whether it says it takes the steady ones.
class ValueLog : public EventSink {
 public:
  struct Value {
    qint32 area, number;
    quint16 raw;
    bool changed, answeringAgain;
    bool operator==(const Value& other) const {
      return area == other.area && number == other.number && raw == other.raw &&
             changed == other.changed && answeringAgain == other.answeringAgain;
    }
  };
  explicit ValueLog(bool takes) : takesSteady(takes) {}
  void Emit(const Event& event) override {
    if (event.kind == EventKind::Value) {
      values.append({event.area, event.number, event.raw, event.changed, event.answeringAgain});
    }
  }
  bool TakesSteadyValues() const override {
    ++askedSteady;
    return takesSteady;
  }

  const bool takesSteady;
  QList<Value> values;
  mutable int askedSteady = 0;  // times TakesSteadyValues was asked
};

OutsideWrite WriteOf(qint32 id, qint32 area, qint32 number, quint16 word, qint32 station = 1) {
  OutsideWrite write;
  write.id = id;
  write.station = station;
  write.write.code.area = area;
  write.write.code.number = number;
  write.write.code.words = 1;
  write.write.words = {word};
  return write;
}

// The line, telling the test of each pause the poller waits out before a request: where a write
// from outside comes in while it waits.
class PauseWatchedLine : public ExchangeLine {
 public:
  PauseWatchedLine(ExchangeLine& watched, std::function<void()> paused)
      : line(watched), afterPause(std::move(paused)) {}
  bool Open(QString* error, QString* warning) override { return line.Open(error, warning); }
  void Close() override { line.Close(); }
  bool IsOpen() const override { return line.IsOpen(); }
  bool IsPseudoTerminal() const override { return line.IsPseudoTerminal(); }
  const LineSettings& Settings() const override { return line.Settings(); }
  using ExchangeLine::Transact;
  void Transact(const QByteArray& request, int replyLength, int timeoutMs, bool stripEcho,
                const std::function<bool()>& abandon, Exchange* result) override {
    line.Transact(request, replyLength, timeoutMs, stripEcho, abandon, result);
  }
  bool Pause(qint64 ms, int leastPauseMs, qint64 nowNs) override {
    const bool undisturbed = line.Pause(ms, leastPauseMs, nowNs);
    afterPause();
    return undisturbed;
  }

 private:
  ExchangeLine& line;
  std::function<void()> afterPause;
};

// A write from outside that comes in at a moment the test picks, and says so at once.
class ArrivingWrite : public WriteSource {
 public:
  QList<OutsideWrite> TakeWrites() override {
    if (!arrived) return {};
    QList<OutsideWrite> handed;
    handed.swap(write);
    return handed;
  }
  bool AnyWaiting() const override { return arrived && !write.isEmpty(); }

  QList<OutsideWrite> write;
  bool arrived = false;
};

class PollObserverTest : public testing::Test {
 protected:
  void Run(bool allowLinkCommands, std::vector<std::string> faults, qint64 count,
           const QList<qint32>& stations = {1}) {
    frenic_sim::SimulatorOptions settings;
    settings.stations.assign(stations.begin(), stations.end());
    settings.allowLinkCommands = allowLinkCommands;
    settings.faults = std::move(faults);
    settings.linkPath = directory.filePath(QStringLiteral("inverter")).toStdString();
    simulator = std::make_unique<frenic_sim::EmbeddedSimulator>(settings);
    std::string reason;
    ASSERT_TRUE(simulator->Start(&reason)) << reason;

    DriverModule module;
    QString error;
    ASSERT_TRUE(module.Load(QStringLiteral(FRENIC_MODULE_PATH), QString(), &error))
        << error.toStdString();
    LineSettings line;
    line.path = directory.filePath(QStringLiteral("inverter"));
    SerialLine serial(line);
    QString warning;
    ASSERT_TRUE(serial.Open(&error, &warning)) << error.toStdString();

    PollSettings options;
    options.readTimeoutMs = 100;
    options.writeTimeoutMs = 200;
    options.retryLimit = 0;
    options.reopenMaxMs = 50;
    options.count = count;
    options.stations = stations;
    options.trace = true;  // the observer reads the writes off the frames
    CodeRef frequency;
    frequency.area = kAreaS;
    frequency.number = 5;
    CodeRef voltage;
    voltage.area = kAreaM;
    voltage.number = 21;
    options.variables = {frequency, voltage};

    QString output;
    QTextStream out(&output);
    QTextStream err(&output);
    PollReport report(OutputFormat::Lines, false, false, out, err);
    const std::atomic<int> interrupts{0};
    PauseWatchedLine watched(serial, afterPause);
    Poller poller(module.Api(), afterPause ? static_cast<ExchangeLine&>(watched) : serial, options);
    poller.AddSink(&report);
    poller.AddSink(&observer);
    for (EventSink* sink : moreSinks) poller.AddSink(sink);
    poller.SetWriteSource(&observer);
    if (moreSource != nullptr) poller.SetWriteSource(moreSource);
    poller.Run(interrupts);
  }

  std::string Image(const char* code) {
    std::string reply;
    simulator->Control(std::string("get ") + code, &reply);
    return reply;
  }

  QTemporaryDir directory;
  std::unique_ptr<frenic_sim::EmbeddedSimulator> simulator;
  RecordingObserver observer;
  QList<EventSink*> moreSinks;        // after the report and the observer
  WriteSource* moreSource = nullptr;  // beside the observer
  std::function<void()> afterPause;   // set: called after each pause the line waits out
};

TEST_F(PollObserverTest, EveryReadAndAHandedWriteWithItsEnd) {
  observer.toHand = {WriteOf(7, kAreaS, 5, 1234)};
  Run(true, {}, 20);
  ASSERT_GE(observer.reads.size(), 10);
  EXPECT_EQ(1, observer.reads.first().station);
  ASSERT_EQ(1, observer.ended.size());
  EXPECT_EQ(7, observer.ended[0].id);
  EXPECT_EQ(WriteOutcome::Written, observer.ended[0].outcome);
  EXPECT_NE(std::string::npos, Image("S05").find("1234")) << Image("S05");
  // The poll read it back.
  quint16 lastFrequency = 0;
  for (const RecordingObserver::Read& read : observer.reads) {
    if (read.area == kAreaS && read.number == 5) lastFrequency = read.raw;
  }
  EXPECT_EQ(1234, lastFrequency);
}

// Most reads find the word as it was. A sink that shows changes only says it takes no steady
// values, and the poller then makes no event for them; the sinks that count or publish every read
// must still get each one, and the sink of changes every change and every word answering again,
// in the order they happened.
TEST_F(PollObserverTest, SteadyValuesReachOnlyTheSinksThatTakeThem) {
  ValueLog everyRead(/*takesSteady=*/true);
  ValueLog changesOnly(/*takesSteady=*/false);
  moreSinks = {&everyRead, &changesOnly};
  Run(true, {"drop:0.3@M21"}, 40);  // seeded: the same drops every run

  QList<ValueLog::Value> expected;
  int steady = 0;
  int answeringAgain = 0;
  for (const ValueLog::Value& value : everyRead.values) {
    if (value.answeringAgain) ++answeringAgain;
    if (value.changed || value.answeringAgain) {
      expected.append(value);
    } else {
      ++steady;
    }
  }
  ASSERT_GT(steady, 0);          // else nothing here is under test
  ASSERT_GT(answeringAgain, 0);  // a word after its drop: not steady, though its value is the same
  EXPECT_EQ(expected, changesOnly.values);
  // A sink that says nothing takes every read, as the gateway and the metrics do.
  EXPECT_EQ(everyRead.values.size(), observer.reads.size());
  // Asked once, as the run starts, not at each steady value: one call to each sink that takes
  // it, none to the others.
  EXPECT_EQ(1, everyRead.askedSteady);
  EXPECT_EQ(1, changesOnly.askedSteady);
}

// A write ends once what the inverter holds is read back: one read of the code right after the
// write, whether the code is in the pass or not, with the value the host had read before it.
struct ReadBackCase {
  const char* name;
  qint32 area;
  qint32 number;
  quint16 word;
  bool polled;  // in the pass: its value was known before the write
};
const ReadBackCase kReadBackCases[] = {
    {"ACodeOfThePass", kAreaS, 5, 1234, true},
    {"ACodeNotPolled", kAreaF, 7, 55, false},
};

class ReadBackTest : public PollObserverTest, public testing::WithParamInterface<ReadBackCase> {};

TEST_P(ReadBackTest, AWriteEndsWithWhatTheInverterHoldsAfterIt) {
  const ReadBackCase& c = GetParam();
  observer.toHand = {WriteOf(9, c.area, c.number, c.word)};
  Run(true, {}, 20);
  ASSERT_EQ(1, observer.ended.size());
  const RecordingObserver::Ended& ended = observer.ended[0];
  EXPECT_EQ(WriteOutcome::Written, ended.outcome);
  EXPECT_TRUE(ended.hasReadBack) << ended.reason.toStdString();
  EXPECT_EQ(c.word, ended.readBack);
  EXPECT_GE(ended.tookMs, 0);
  EXPECT_EQ(c.polled, ended.hasBefore);
  if (c.polled) {
    EXPECT_NE(c.word, ended.before);
  }
  // The request right after the write is the read of the same code.
  const char group = c.area == kAreaS ? 'S' : 'F';
  const auto write = std::find_if(observer.asked.begin(), observer.asked.end(),
                                  [](const RecordingObserver::Asked& a) { return a.command == 'W'; });
  ASSERT_NE(observer.asked.end(), write);
  ASSERT_NE(observer.asked.end(), write + 1);
  EXPECT_EQ('R', (write + 1)->command);
  EXPECT_EQ(group, (write + 1)->group);
  EXPECT_EQ(c.number, (write + 1)->number);
}

INSTANTIATE_TEST_SUITE_P(Writes, ReadBackTest, testing::ValuesIn(kReadBackCases),
                         [](const testing::TestParamInfo<ReadBackCase>& row) {
                           return std::string(row.param.name);
                         });

// Two writes of one code, the second asked for while the first is on its way: each ends with
// its own value read back, never the other's.
TEST_F(PollObserverTest, EachWriteOfACodeReadsBackItsOwnValue) {
  observer.toHand = {WriteOf(1, kAreaS, 5, 1000), WriteOf(2, kAreaS, 5, 1002)};
  Run(true, {}, 20);
  ASSERT_EQ(2, observer.ended.size());
  for (const RecordingObserver::Ended& ended : observer.ended) {
    SCOPED_TRACE(testing::Message() << "write " << ended.id);
    EXPECT_EQ(WriteOutcome::Written, ended.outcome) << ended.reason.toStdString();
    ASSERT_TRUE(ended.hasReadBack);
    EXPECT_EQ(ended.id == 1 ? 1000 : 1002, ended.readBack);
  }
}

TEST_F(PollObserverTest, ARefusedWriteEndsWithItsNak) {
  observer.toHand = {WriteOf(3, kAreaS, 5, 1000)};
  Run(/*allowLinkCommands=*/false, {}, 20);
  ASSERT_EQ(1, observer.ended.size());
  EXPECT_EQ(WriteOutcome::Refused, observer.ended[0].outcome);
  EXPECT_TRUE(observer.ended[0].reason.startsWith(QLatin1String("NAK 76")))
      << observer.ended[0].reason.toStdString();
  EXPECT_FALSE(observer.ended[0].hasReadBack);  // nothing was written, nothing read back
  EXPECT_EQ(1, observer.failures.size());  // the write, given up
  EXPECT_TRUE(observer.failures[0].first);
}

// The driver keeps one queued write per station and code: a newer one takes the place of the one
// queued, but never of the write at the head of its queue (the one it sends next, or is sending).
// The host mirrors that rule, so that a replaced write ends at once, with the write in its place.
struct HandedWrite {
  qint32 station;
  qint32 area;
  qint32 number;
  quint16 word;
};
struct ReplaceCase {
  const char* name;
  QList<qint32> stations;
  QList<HandedWrite> handed;   // in one turn, as ids 1, 2, ...
  QList<qint32> supersededBy;  // for each: the id of the write in its place; 0: it was written
};
const ReplaceCase kReplaceCases[] = {
    {"TheHeadIsNeverReplaced", {1}, {{1, kAreaS, 5, 100}, {1, kAreaS, 5, 200}}, {0, 0}},
    {"EachNewerReplacesTheQueuedOne",
     {1},
     {{1, kAreaS, 5, 100}, {1, kAreaS, 5, 200}, {1, kAreaS, 5, 300}, {1, kAreaS, 5, 400}},
     {0, 3, 4, 0}},
    {"AnotherCodeBetweenIsLeftAlone",
     {1},
     {{1, kAreaS, 5, 100}, {1, kAreaF, 7, 50}, {1, kAreaS, 5, 200}, {1, kAreaS, 5, 300}},
     {0, 0, 4, 0}},
    {"TheSameCodeAtAnotherStationIsAnotherWrite",
     {1, 2},
     {{1, kAreaS, 5, 100}, {1, kAreaF, 7, 50}, {2, kAreaS, 5, 200}, {1, kAreaS, 5, 300}},
     {0, 0, 0, 0}},
};

class ReplacedWriteTest : public PollObserverTest,
                          public testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplacedWriteTest, EndsAtOnceWithTheWriteInItsPlace) {
  const ReplaceCase& c = GetParam();
  for (qint32 i = 0; i < c.handed.size(); ++i) {
    const HandedWrite& write = c.handed.at(i);
    observer.toHand.append(WriteOf(i + 1, write.area, write.number, write.word, write.station));
  }
  Run(true, {}, 30, c.stations);
  ASSERT_EQ(c.handed.size(), observer.ended.size());
  QList<RecordingObserver::Sent> expected;
  for (qint32 i = 0; i < c.handed.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "write " << i + 1);
    const auto ended = std::find_if(observer.ended.begin(), observer.ended.end(),
                                    [i](const auto& end) { return end.id == i + 1; });
    ASSERT_NE(observer.ended.end(), ended);
    const qint32 newer = c.supersededBy.at(i);
    if (newer == 0) {
      EXPECT_EQ(WriteOutcome::Written, ended->outcome) << ended->reason.toStdString();
      const HandedWrite& write = c.handed.at(i);
      expected.append({write.station, GroupLetter(write.area), write.number, write.word});
      continue;
    }
    EXPECT_EQ(WriteOutcome::Superseded, ended->outcome) << ended->reason.toStdString();
    EXPECT_EQ(newer, ended->supersededBy);
    EXPECT_EQ(QList<quint16>{c.handed.at(newer - 1).word}, ended->newerWords);
  }
  // What went on the line: the writes written, each once, and none of those replaced.
  const auto byCode = [](const RecordingObserver::Sent& a, const RecordingObserver::Sent& b) {
    return std::make_tuple(a.station, a.group, a.number, a.word) <
           std::make_tuple(b.station, b.group, b.number, b.word);
  };
  QList<RecordingObserver::Sent> sent = observer.sent;
  std::sort(sent.begin(), sent.end(), byCode);
  std::sort(expected.begin(), expected.end(), byCode);
  ASSERT_EQ(expected.size(), sent.size());
  for (qint32 i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    EXPECT_FALSE(byCode(sent[i], expected[i]) || byCode(expected[i], sent[i]))
        << sent[i].station << ':' << sent[i].group << sent[i].number << '=' << sent[i].word;
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, ReplacedWriteTest, testing::ValuesIn(kReplaceCases),
                         [](const testing::TestParamInfo<ReplaceCase>& row) {
                           return std::string(row.param.name);
                         });

TEST_F(PollObserverTest, ReplacedWritesLeaveTheLedgerAtOnce) {
  // 500 writes for one code in one turn: each but the first replaces the one queued before it,
  // and is told so at once; none waits for the run's end, none finds the ledger full.
  for (qint32 id = 1; id <= 500; ++id) {
    observer.toHand.append(WriteOf(id, kAreaS, 5, static_cast<quint16>(id)));
  }
  Run(true, {}, 20);
  ASSERT_EQ(500, observer.ended.size());
  int written = 0;
  int superseded = 0;
  for (const RecordingObserver::Ended& ended : observer.ended) {
    if (ended.outcome == WriteOutcome::Written) ++written;
    if (ended.outcome == WriteOutcome::Superseded) ++superseded;
  }
  EXPECT_EQ(2, written);  // the first and the last
  EXPECT_EQ(498, superseded);
  ASSERT_EQ(2, observer.sent.size());
  EXPECT_EQ(500, observer.sent.last().word);
}

TEST_F(PollObserverTest, PastTheLedgersBoundAWriteIsBusyAndNotQueued) {
  // 300 writes in one turn, each for a code of its own, so that none replaces another.
  for (qint32 i = 0; i < 300; ++i) {
    observer.toHand.append(WriteOf(i + 1, /*area=*/i / 50, /*number=*/i % 50, 1));
  }
  Run(true, {}, 10);
  ASSERT_EQ(300, observer.ended.size());  // each ends once: busy, or sent, or at the run's end
  for (const RecordingObserver::Ended& ended : observer.ended) {
    SCOPED_TRACE(testing::Message() << "write " << ended.id);
    EXPECT_EQ(ended.id > kOpenWriteLimit, ended.outcome == WriteOutcome::Busy)
        << ended.reason.toStdString();
  }
}

// A write that comes in while the poller waits out the pause before a request is the request
// that goes out next: it does not wait for the exchange after it.
TEST_F(PollObserverTest, AWriteThatComesInDuringThePauseGoesOutNext) {
  ArrivingWrite source;
  source.write = {WriteOf(5, kAreaS, 5, 2500)};
  qsizetype sentBeforeIt = -1;  // the requests on the line when it came in
  int pauses = 0;
  afterPause = [&] {
    if (++pauses != 4) return;  // some reads in
    source.arrived = true;
    sentBeforeIt = observer.asked.size();
  };
  moreSource = &source;
  Run(true, {}, 12);
  ASSERT_GT(sentBeforeIt, 0);
  ASSERT_GT(observer.asked.size(), sentBeforeIt);
  EXPECT_EQ('W', observer.asked[sentBeforeIt].command);
  EXPECT_EQ(5, observer.asked[sentBeforeIt].number);
  ASSERT_EQ(1, observer.sent.size());
  EXPECT_EQ(2500, observer.sent[0].word);
}

TEST_F(PollObserverTest, ALostLineIsToldAndItsReturn) {
  Run(true, {"hangup=300@M21"}, 8);
  EXPECT_GE(observer.linesLost, 1);
  EXPECT_GE(observer.linesBack, 1);
}

}  // namespace
}  // namespace host
