// The control socket's API without the socket: request lines in, answer lines out, the reads and
// writes it hands to the queue, the queue's ends matched back to the asker, and the jobs through
// a fake desk of jobs. No socket, no thread: the server only locks around these calls.
#include "control/control_desk.h"

#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "control/line_framer.h"

namespace host {
namespace {

constexpr qint32 kAreaF = 0;
constexpr qint32 kAreaS = 7;

// A desk of jobs that starts each job it is asked for, unless a station is busy.
class FakeJobs : public JobDesk {
 public:
  Begun Begin(JobOrder order, std::shared_ptr<JobWatcher> watcher, qint32* jobId) override {
    for (qint32 station : order.stations) {
      if (busyStations.contains(station)) return Begun::Busy;
    }
    orders.append(order);
    watchers.append(watcher);
    *jobId = ++lastJob;
    return Begun::Started;
  }
  void Cancel(qint32 jobId) override { cancelled.append(jobId); }

  QList<qint32> busyStations;
  QList<JobOrder> orders;
  QList<std::shared_ptr<JobWatcher>> watchers;
  QList<qint32> cancelled;
  qint32 lastJob = 0;
};

class ControlDeskTest : public testing::Test {
 protected:
  ControlDeskSetup Setup(JobDesk* jobDesk) {
    ControlDeskSetup setup;
    setup.stations = {1, 12};
    setup.port = QStringLiteral("/dev/ttyUSB0");
    setup.pid = 4242;
    setup.jobs = jobDesk;
    setup.send = [this](qint32 serial, const QByteArray& line) { sent.append({serial, line}); };
    return setup;
  }
  void Ask(const QByteArray& line, qint32 serial = 1) {
    desk->Request(ControlPeer{serial, QStringLiteral("operator")}, line);
  }
  // The latest answer as JSON; each answer must be one JSON object without a line break.
  QJsonObject Last() const {
    if (sent.isEmpty()) return {};
    const QByteArray& line = sent.last().second;
    EXPECT_EQ(-1, line.indexOf('\n')) << line.toStdString();
    return QJsonDocument::fromJson(line).object();
  }
  QString LastError() const { return Last().value(QStringLiteral("error")).toString(); }
  // The end of the queue's request `number`, as the queue tells it.
  static Event WriteEnd(qint32 number, RequestSource source = RequestSource::Control) {
    Event event;
    event.kind = EventKind::WriteDone;
    event.writeOutcome = WriteOutcome::Written;
    event.writeId = number;
    event.source = source;
    event.station = 1;
    event.area = kAreaS;
    event.number = 5;
    event.words = {3000};
    event.hasReadBack = true;
    event.readBack = 3000;
    event.tookMs = 90;
    return event;
  }

  FakeJobs jobs;
  QList<QPair<qint32, QByteArray>> sent;
  std::unique_ptr<ControlDesk> desk = std::make_unique<ControlDesk>(Setup(&jobs));
};

// Every request that is refused at the door: an error that names what is wrong, the request's id
// when it gave one, nothing handed to the queue or to the jobs, and the connection kept.
struct RefusalCase {
  const char* name;
  QByteArray line;
  const char* says;  // the error holds this
  bool carriesId;    // the answer carries "id": 9
};

const RefusalCase kRefusals[] = {
    {"not_json", "{\"verb\":\"read\",", "not JSON", false},
    {"an_array", "[1,2]", "one JSON object a line", false},
    {"no_verb", "{\"id\":9}", "no \"verb\"", true},
    {"verb_not_text", "{\"id\":9,\"verb\":3}", "no \"verb\"", true},
    {"unknown_verb", "{\"id\":9,\"verb\":\"reboot\"}", "'reboot' is not a verb", true},
    {"id_an_object", "{\"id\":{\"a\":1},\"verb\":\"status\"}", "\"id\" is", false},
    {"id_a_fraction", "{\"id\":1.5,\"verb\":\"status\"}", "\"id\" is", false},
    {"misspelt_member", "{\"id\":9,\"verb\":\"read\",\"code\":[\"M09\"]}",
     "'code' is not a member of a read request", true},
    {"read_no_codes", "{\"id\":9,\"verb\":\"read\"}", "no \"codes\"", true},
    {"read_unknown_code", "{\"id\":9,\"verb\":\"read\",\"codes\":[\"M99\"]}", "M99", true},
    {"read_station_not_polled", "{\"id\":9,\"verb\":\"read\",\"station\":3,\"codes\":[\"M09\"]}",
     "not a station of this line", true},
    {"read_too_many_words",  // 17 times two words at two stations: 68, over the 64 open
     "{\"id\":9,\"verb\":\"read\",\"codes\":[" + QByteArray("\"F07:2\",").repeated(16) +
         "\"F07:2\"]}",
     "busy", true},
    {"write_no_station_of_two", "{\"id\":9,\"verb\":\"write\",\"code\":\"S05\",\"value\":\"30\"}",
     "no \"station\"", true},
    {"write_out_of_range",
     "{\"id\":9,\"verb\":\"write\",\"station\":1,\"code\":\"S05\",\"value\":\"500\"}",
     "out of the range", true},
    {"write_read_only",
     "{\"id\":9,\"verb\":\"write\",\"station\":1,\"code\":\"M09\",\"value\":\"1\"}", "M09", true},
    {"write_raw_text_past_the_range",
     "{\"id\":9,\"verb\":\"write\",\"station\":1,\"code\":\"S05\",\"value\":\"raw:65535\"}",
     "\"raw\": N", true},
    {"write_raw_out_of_range",
     "{\"id\":9,\"verb\":\"write\",\"station\":1,\"code\":\"S05\",\"raw\":65535}",
     "not a word S05 may take", true},
    {"write_value_and_raw",
     "{\"id\":9,\"verb\":\"write\",\"station\":1,\"code\":\"S05\",\"value\":\"30\",\"raw\":3000}",
     "either", true},
    {"cancel_unknown", "{\"id\":9,\"verb\":\"cancel\",\"target\":\"nothing\"}",
     "no open request or job", true},
    {"diff_without_file", "{\"id\":9,\"verb\":\"diff\",\"station\":1}", "no \"file\"", true},
    {"restore_switch_not_bool",
     "{\"id\":9,\"verb\":\"restore\",\"station\":1,\"file\":{},\"force\":\"yes\"}", "\"force\" is",
     true},
};

class ControlRefusal : public ControlDeskTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(ControlRefusal, IsAnErrorNamingWhatIsWrongAndTheConnectionStays) {
  const RefusalCase& c = GetParam();
  Ask(c.line);
  ASSERT_EQ(1, sent.size());
  EXPECT_EQ(QStringLiteral("error"), Last().value(QStringLiteral("event")).toString());
  EXPECT_TRUE(LastError().contains(QLatin1String(c.says))) << LastError().toStdString();
  EXPECT_EQ(c.carriesId, Last().value(QStringLiteral("id")) == QJsonValue(9));
  EXPECT_FALSE(desk->HasToTake());
  EXPECT_TRUE(jobs.orders.isEmpty());
  // The same connection is served after it.
  Ask("{\"id\":\"next\",\"verb\":\"status\"}");
  EXPECT_TRUE(desk->StatusAsked());
}

INSTANTIATE_TEST_SUITE_P(Requests, ControlRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& row) {
                           return std::string(row.param.name);
                         });

// A write is handed to the queue as the control socket's, with the peer's user for the audit
// file, and its end goes to the peer that asked, under its id: never another outlet's end of the
// same number, never to another peer.
TEST_F(ControlDeskTest, AWriteEndsAtItsAskerWithTheValueReadBack) {
  Ask("{\"id\":\"w\\\"1\",\"verb\":\"write\",\"station\":12,\"code\":\"S05\",\"value\":\"30 Hz\"}",
      /*serial=*/3);
  const QList<OutsideWrite> writes = desk->TakeWrites();
  ASSERT_EQ(1, writes.size());
  EXPECT_EQ(12, writes[0].station);
  EXPECT_EQ(QList<quint16>{3000}, writes[0].write.words);
  EXPECT_EQ(RequestSource::Control, writes[0].source);
  EXPECT_EQ(QStringLiteral("operator"), writes[0].askedBy);
  EXPECT_TRUE(sent.isEmpty());  // answered when it ends

  desk->Ended(WriteEnd(writes[0].id, RequestSource::Mqtt));  // MQTT's write of that number
  EXPECT_TRUE(sent.isEmpty());
  desk->Ended(WriteEnd(writes[0].id));
  ASSERT_EQ(1, sent.size());
  EXPECT_EQ(3, sent[0].first);
  EXPECT_TRUE(sent[0].second.startsWith("{\"id\":\"w\\\"1\",")) << sent[0].second.toStdString();
  const QJsonObject end = Last();
  EXPECT_EQ(QStringLiteral("end"), end.value(QStringLiteral("event")).toString());
  EXPECT_EQ(QStringLiteral("written"), end.value(QStringLiteral("result")).toString());
  EXPECT_EQ(QStringLiteral("30.00"), end.value(QStringLiteral("value")).toString());
  EXPECT_EQ(3000, end.value(QStringLiteral("read_back")).toObject().value(QStringLiteral("raw")));
  desk->Ended(WriteEnd(writes[0].id));  // told once
  EXPECT_EQ(1, sent.size());
}

// The raw word of a write is held to the code's range, word by word from the code on.
TEST_F(ControlDeskTest, RawWordsAreWrittenFromTheCodeOn) {
  Ask("{\"verb\":\"write\",\"station\":1,\"code\":\"F07\",\"raw\":[100,120]}");
  const QList<OutsideWrite> writes = desk->TakeWrites();
  ASSERT_EQ(1, writes.size()) << LastError().toStdString();
  EXPECT_EQ(2, writes[0].write.code.words);
  EXPECT_EQ((QList<quint16>{100, 120}), writes[0].write.words);
}

// A read of several codes at several stations is a read a word; each word is answered as it
// ends, with the host's value and unit, and the request's end counts them.
TEST_F(ControlDeskTest, AReadIsAnsweredWordByWordAndEndsOnce) {
  Ask("{\"id\":4,\"verb\":\"read\",\"stations\":[12,1],\"codes\":[\"F07:2\"]}");
  const QList<OutsideRead> reads = desk->TakeReads();
  ASSERT_EQ(4, reads.size());
  EXPECT_EQ(12, reads[0].station);
  EXPECT_EQ(8, reads[1].number);
  EXPECT_EQ(1, reads[2].station);
  for (const OutsideRead& read : reads) {
    Event end;
    end.source = RequestSource::Control;
    end.writeId = read.id;
    end.station = read.station;
    end.area = read.area;
    end.number = read.number;
    end.kind = read.number == 8 && read.station == 1 ? EventKind::OnceFailed : EventKind::OnceValue;
    end.hasRaw = end.kind == EventKind::OnceValue;
    end.raw = 65;
    end.detail = QStringLiteral("no reply");
    desk->Ended(end);
  }
  ASSERT_EQ(5, sent.size());
  const QJsonObject first = QJsonDocument::fromJson(sent[0].second).object();
  EXPECT_EQ(QStringLiteral("value"), first.value(QStringLiteral("event")).toString());
  EXPECT_EQ(QStringLiteral("F07"), first.value(QStringLiteral("code")).toString());
  EXPECT_EQ(QStringLiteral("6.5"), first.value(QStringLiteral("value")).toString());
  EXPECT_EQ(QStringLiteral("s"), first.value(QStringLiteral("unit")).toString());
  const QJsonObject failed = QJsonDocument::fromJson(sent[3].second).object();
  EXPECT_EQ(QStringLiteral("failed"), failed.value(QStringLiteral("event")).toString());
  EXPECT_EQ(QStringLiteral("no reply"), failed.value(QStringLiteral("detail")).toString());
  EXPECT_EQ(QStringLiteral("end"), Last().value(QStringLiteral("event")).toString());
  EXPECT_EQ(3, Last().value(QStringLiteral("values")).toInt());
  EXPECT_EQ(1, Last().value(QStringLiteral("failed")).toInt());
  EXPECT_EQ(4, Last().value(QStringLiteral("id")).toInt());
}

// The status is made only when asked, at the poller's turn, from the line's state and counts.
TEST_F(ControlDeskTest, TheStatusSaysEachStationAndIsMadeOnlyWhenAsked) {
  LineState line;
  RunSummary counts;
  counts.requests = 30;
  counts.stations[1] = StationCounts{1, 20, 20, 0, 0, 0, -1};
  counts.stations[12] = StationCounts{12, 10, 0, 10, 0, 10, 2000};
  line.Station(1).lastGoodMs = 900;
  line.SetAway(12, true, 2000);
  desk->AnswerStatus(3000, line, counts);
  EXPECT_TRUE(sent.isEmpty());
  Ask("{\"id\":\"s\",\"verb\":\"status\"}");
  desk->AnswerStatus(3000, line, counts);
  ASSERT_EQ(1, sent.size());
  const QJsonObject status = Last();
  EXPECT_EQ(4242, status.value(QStringLiteral("pid")).toInt());
  EXPECT_EQ(QStringLiteral("/dev/ttyUSB0"), status.value(QStringLiteral("port")).toString());
  const QJsonArray stations = status.value(QStringLiteral("stations")).toArray();
  ASSERT_EQ(2, stations.size());
  EXPECT_EQ(900, stations[0].toObject().value(QStringLiteral("latest_good_ms")).toInt());
  EXPECT_TRUE(stations[0].toObject().value(QStringLiteral("away_since_ms")).isNull());
  EXPECT_EQ(2000, stations[1].toObject().value(QStringLiteral("away_since_ms")).toInt());
  EXPECT_EQ(10, stations[1].toObject().value(QStringLiteral("given_up")).toInt());
  EXPECT_FALSE(desk->StatusAsked());
}

// A job is asked of the desk of jobs with who asked and what; its progress and end come back as
// answers under the request's id, the backup as the file's JSON in its own order.
TEST_F(ControlDeskTest, AJobIsBegunAndItsProgressAndEndAnswered) {
  Ask("{\"id\":\"b\",\"verb\":\"backup\",\"stations\":[12],\"single_read\":true}");
  ASSERT_EQ(1, jobs.orders.size());
  EXPECT_EQ(JobAction::Backup, jobs.orders[0].action);
  EXPECT_EQ(QList<qint32>{12}, jobs.orders[0].stations);
  EXPECT_TRUE(jobs.orders[0].singleRead);
  EXPECT_EQ(RequestSource::Control, jobs.orders[0].source);
  EXPECT_EQ(QStringLiteral("operator"), jobs.orders[0].askedBy);
  EXPECT_EQ(QStringLiteral("accepted"), Last().value(QStringLiteral("event")).toString());
  EXPECT_EQ(1, Last().value(QStringLiteral("job")).toInt());

  jobs.watchers[0]->Progress(
      JobProgress{QStringLiteral("backup"), 10, 350, QStringLiteral("0:12")});
  EXPECT_EQ(10, Last().value(QStringLiteral("done")).toInt());
  EXPECT_EQ(QStringLiteral("b"), Last().value(QStringLiteral("id")).toString());
  JobEnd end;
  end.out = QStringLiteral("station 12: 187 codes saved\n");
  end.backup = "{\n  \"format\": 1,\n  \"inverters\": [\n    {\"station\": 12}\n  ]\n}\n";
  jobs.watchers[0]->Ended(end);
  const QByteArray line = sent.last().second;
  EXPECT_EQ(-1, line.indexOf('\n'));
  EXPECT_NE(-1, line.indexOf("\"backup\":{  \"format\": 1,  \"inverters\"")) << line.toStdString();
  EXPECT_EQ(12, Last()
                    .value(QStringLiteral("backup"))
                    .toObject()
                    .value(QStringLiteral("inverters"))
                    .toArray()[0]
                    .toObject()
                    .value(QStringLiteral("station"))
                    .toInt());
}

// Restore's switches and the file go to the job; a station busy with a job is answered busy.
TEST_F(ControlDeskTest, ARestoreCarriesItsFileAndSwitchesAndABusyStationIsSaid) {
  Ask("{\"id\":1,\"verb\":\"restore\",\"station\":1,\"dry_run\":true,\"force\":true,"
      "\"file_name\":\"st1.json\",\"file\":{\"format\":1,\"inverters\":[{\"station\":1,"
      "\"codes\":[{\"group\":\"F\",\"number\":7,\"raw\":65535}]}]}}");
  ASSERT_EQ(1, jobs.orders.size());
  const JobOrder& order = jobs.orders[0];
  EXPECT_EQ(JobAction::Restore, order.action);
  EXPECT_TRUE(order.dryRun);
  EXPECT_TRUE(order.force);
  EXPECT_EQ(QStringLiteral("st1.json"), order.fileName);
  EXPECT_NE(-1, order.fileBytes.indexOf("\"raw\":65535")) << order.fileBytes.toStdString();
  jobs.busyStations = {12};
  Ask("{\"id\":2,\"verb\":\"backup\",\"station\":12}");
  EXPECT_TRUE(LastError().startsWith(QLatin1String("busy"))) << LastError().toStdString();
}

TEST_F(ControlDeskTest, WithoutJobsAJobIsAnsweredNotAvailable) {
  desk = std::make_unique<ControlDesk>(Setup(nullptr));
  Ask("{\"id\":1,\"verb\":\"backup\"}");
  EXPECT_TRUE(LastError().contains(QLatin1String("not available"))) << LastError().toStdString();
}

// Cancel: a job of this connection is cancelled on the desk of jobs; a write not handed to the
// queue yet leaves and ends as cancelled; another connection's request of the same id is not
// touched.
TEST_F(ControlDeskTest, CancelEndsAJobOrARequestNotYetHandedOver) {
  Ask("{\"id\":\"job\",\"verb\":\"backup\",\"station\":1}");
  Ask("{\"id\":\"w\",\"verb\":\"write\",\"station\":1,\"code\":\"S05\",\"value\":\"10\"}");
  Ask("{\"id\":\"w\",\"verb\":\"write\",\"station\":1,\"code\":\"S05\",\"value\":\"20\"}",
      /*serial=*/2);
  Ask("{\"id\":\"c1\",\"verb\":\"cancel\",\"target\":\"job\"}");
  EXPECT_EQ(QList<qint32>{1}, jobs.cancelled);
  EXPECT_EQ(QStringLiteral("cancelled"), Last().value(QStringLiteral("event")).toString());
  Ask("{\"id\":\"c2\",\"verb\":\"cancel\",\"target\":\"w\"}");
  EXPECT_EQ(QStringLiteral("cancelled"), Last().value(QStringLiteral("event")).toString());
  const QList<OutsideWrite> left = desk->TakeWrites();
  ASSERT_EQ(1, left.size());  // the other connection's
  EXPECT_EQ(QList<quint16>{2000}, left[0].write.words);
  // Handed over, a request is not taken back.
  Ask("{\"id\":\"c3\",\"verb\":\"cancel\",\"target\":\"w\"}", /*serial=*/2);
  EXPECT_TRUE(LastError().contains(QLatin1String("on its way"))) << LastError().toStdString();
}

// A client that hangs up mid-backup cancels its job; its reads not handed over are dropped, and
// the ends of those handed over go nowhere.
TEST_F(ControlDeskTest, APeerThatHangsUpCancelsWhatItStarted) {
  Ask("{\"id\":\"b\",\"verb\":\"backup\",\"station\":1}");
  Ask("{\"id\":\"b2\",\"verb\":\"backup\",\"station\":12}", /*serial=*/2);
  Ask("{\"id\":\"w\",\"verb\":\"write\",\"station\":1,\"code\":\"S05\",\"value\":\"10\"}");
  const QList<OutsideWrite> handed = desk->TakeWrites();
  Ask("{\"id\":\"r\",\"verb\":\"read\",\"codes\":[\"M09\"]}");
  jobs.watchers[0]->Progress(JobProgress{QStringLiteral("backup"), 5, 350, QStringLiteral("?")});
  const qsizetype answered = sent.size();
  desk->Gone(1);
  EXPECT_EQ(QList<qint32>{1}, jobs.cancelled);  // its job alone
  EXPECT_FALSE(desk->HasToTake());
  ASSERT_EQ(1, handed.size());
  desk->Ended(WriteEnd(handed[0].id));
  EXPECT_EQ(answered, sent.size());
}

// The framing: lines however the bytes come, CR LF taken as a line end, and a line over the
// bound said once and skipped to its end, the next line read as ever.
TEST(LineFramer, TakesLinesAsTheyComeAndSkipsALineOverTheBound) {
  struct FramingCase {
    const char* name;
    QList<QByteArray> pieces;
    QList<QByteArray> lines;
    int tooLong;
  };
  const QByteArray over(17, 'x');
  const FramingCase cases[] = {
      {"one_line_in_pieces", {"{\"ve", "rb\":1}", "\n"}, {"{\"verb\":1}"}, 0},
      {"two_lines_at_once", {"a\nb\n"}, {"a", "b"}, 0},
      {"crlf", {"a\r\n"}, {"a"}, 0},
      {"at_the_bound", {QByteArray(16, 'y') + "\n"}, {QByteArray(16, 'y')}, 0},
      {"over_the_bound_then_one", {over + "\nnext\n"}, {"next"}, 1},
      {"over_the_bound_in_pieces", {over.left(10), over.mid(10), "tail", "\nnext\n"}, {"next"}, 1},
      {"unended", {"partial"}, {}, 0},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineFramer framer(16);
    QList<QByteArray> lines;
    int tooLong = 0;
    for (const QByteArray& piece : c.pieces) {
      framer.Feed(
          piece.constData(), piece.size(), [&](const QByteArray& line) { lines.append(line); },
          [&] { ++tooLong; });
    }
    EXPECT_EQ(c.lines, lines);
    EXPECT_EQ(c.tooLong, tooLong);
  }
}

TEST_F(ControlDeskTest, ARequestOverTheBoundIsAnErrorOfItsOwn) {
  desk->TooLong(ControlPeer{1, QString()});
  EXPECT_TRUE(LastError().contains(QStringLiteral("%1 bytes").arg(kControlRequestLimit)))
      << LastError().toStdString();
}

}  // namespace
}  // namespace host
