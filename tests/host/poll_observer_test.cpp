// The poller and an outlet beside its output (an EventSink and WriteSource), against the inverter simulator over
// a real pseudo-terminal pair: every read reaches the observer, a write it hands back goes to
// the inverter and its end comes back, a refused one with its NAK, and a lost line is told.
#include "cycle/events.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtCore/QTextStream>
#include <memory>

#include "link/driver_module.h"
#include "embedded_simulator.h"
#include "output/poll_report.h"
#include "cycle/poller.h"
#include "link/serial_line.h"

namespace host {
namespace {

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
          ended.append({event.writeId, event.writeOutcome, event.status, event.nak, event.detail});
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
  int linesLost = 0;
  int linesBack = 0;
  int calls = 0;
};

OutsideWrite WriteOf(qint32 id, qint32 area, qint32 number, quint16 word) {
  OutsideWrite write;
  write.id = id;
  write.station = 1;
  write.write.code.area = area;
  write.write.code.number = number;
  write.write.code.words = 1;
  write.write.words = {word};
  return write;
}

class PollObserverTest : public testing::Test {
 protected:
  void Run(bool allowLinkCommands, std::vector<std::string> faults, qint64 count) {
    frenic_sim::SimulatorOptions settings;
    settings.stations = {1};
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
    Poller poller(module.Api(), serial, options);
    poller.AddSink(&report);
    poller.AddSink(&observer);
    poller.SetWriteSource(&observer);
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

TEST_F(PollObserverTest, ARefusedWriteEndsWithItsNak) {
  observer.toHand = {WriteOf(3, kAreaS, 5, 1000)};
  Run(/*allowLinkCommands=*/false, {}, 20);
  ASSERT_EQ(1, observer.ended.size());
  EXPECT_EQ(WriteOutcome::Refused, observer.ended[0].outcome);
  EXPECT_TRUE(observer.ended[0].reason.startsWith(QLatin1String("NAK 76")))
      << observer.ended[0].reason.toStdString();
  EXPECT_EQ(1, observer.failures.size());  // the write, given up
  EXPECT_TRUE(observer.failures[0].first);
}

TEST_F(PollObserverTest, ALostLineIsToldAndItsReturn) {
  Run(true, {"hangup=300@M21"}, 8);
  EXPECT_GE(observer.linesLost, 1);
  EXPECT_GE(observer.linesBack, 1);
}

}  // namespace
}  // namespace host
