// The request step over a scripted driver and a scripted line (no module, no pseudo-terminal):
// each kind of outcome once, made at the reply, and the request run to its end for backup,
// diff and restore.
#include "cycle/request_step.h"

#include <gtest/gtest.h>

namespace host {
namespace {

// Area number of the M codes: the scripted frame carries it with address 9 for M09, and ReadStored
// is asked with the same pair.
constexpr qint32 kAreaM = 8;

// Sets the check digits of a 16-byte frame.
QByteArray WithCheckDigits(QByteArray frame) {
  // The sum runs over bytes 1 to 13: the leading 0x01 stays out and the 0x03 at index 13 goes in.
  // For the M09 read it is 593, or 0x251; the low byte gives the digits "51".
  int sum = 0;
  for (int i = 1; i <= 13; ++i) sum += static_cast<quint8>(frame.at(i));
  // Padding to two places matters for a low byte under 0x10, which would otherwise give one digit
  // and leave digits.at(1) out of range.
  const QByteArray digits = QByteArray::number(sum & 0xFF, 16).toUpper().rightJustified(2, '0');
  frame[14] = digits.at(0);
  frame[15] = digits.at(1);
  return frame;
}

// The literals are split because a hex escape takes every hex digit after it: "\x0101" would be
// one escape, not the byte 0x01 followed by "01". The last "00" only holds the place of the check
// digits.
const QByteArray kReadM09 = WithCheckDigits(QByteArray("\x01" "01\x05" "RM09 0000\x03" "00", 16));
// The data 0BB8 is 3000, the same word that ScriptedDriver::stored holds low byte first.
const QByteArray kAckM09 = WithCheckDigits(QByteArray("\x01" "01\x06" "RM09 0BB8\x03" "00", 16));
// The code travels in hex: 4E is the 78 that the refused case expects in outcome.nak.
const QByteArray kNak78 = WithCheckDigits(QByteArray("\x01" "01\x15" "RM09   4E\x03" "00", 16));

// The driver as the step sees it: one frame to hand out, and the status DataCom answers.
struct ScriptedDriver {
  // Set through SetComInfo and not owned. DataCom reads it without a check, so the step has to
  // hand over its ComInfo before the first reply.
  ComInfo* info = nullptr;
  ComFrame frame;
  bool hasFrame = true;
  QList<qint32> statuses;  // DataCom's answers, in turn; 1 when none is left
  // DataCom returns a pointer to this member, so each judgement overwrites the one before.
  VarInfo result;
  QList<QByteArray> handed;   // what DataCom was given
  QList<qint32> retryLimits;  // ComInfo.retryLimit at each DataCom
  QByteArray written;         // SetRegisterData's words
  QByteArray stored = QByteArray("\xB8\x0B", 2);  // GetRegisterData's answer
};
// The lambdas of ScriptedApi capture nothing and reach the current test's driver through this
// pointer. The fixture sets and clears it, so the api can be called only while a fixture lives.
ScriptedDriver* driver = nullptr;

DriverApi ScriptedApi() {
  DriverApi api;
  api.SetComInfo = [](ComInfo* info) { driver->info = info; };
  api.RegistCallBackFuncIntf = [](FrenicCallback, qint32) {};
  api.ReCreatReadVarList = [](QList<HostVar*>*) { return 0; };
  api.AddListReadVar = [](VarInfo*) { return 1; };
  api.AddListOnceReadVar = [](VarInfo*, qint32) { return 1; };
  // The same frame is handed out at every call, so a repeated request goes out again unchanged
  // until a test edits the frame or clears hasFrame.
  api.ComCommunication = []() -> ComFrame* { return driver->hasFrame ? &driver->frame : nullptr; };
  api.DataCom = [](QByteArray* reply, qint32) -> VarInfo* {
    driver->handed.append(*reply);
    // Noted at the moment of the call, because the step may set another limit for the next
    // request.
    driver->retryLimits.append(driver->info->retryLimit);
    // The answer starts as a copy of the frame's variable, so the station and request id come back
    // with it and only the status is scripted.
    driver->result = driver->frame.var;
    driver->result.status = driver->statuses.isEmpty() ? 1 : driver->statuses.takeFirst();
    return &driver->result;
  };
  api.GetRegisterData = [](const QString&, qint32, const QString&, qint32, QByteArray* out,
                           qint32) {
    *out = driver->stored;
    // Reports success even when stored is empty, which leaves it to ReadStored to notice that no
    // word came.
    return 1;
  };
  api.SetRegisterData = [](const QString&, qint32, const QString&, qint32, QByteArray* data,
                           qint32, qint32, qint32) {
    driver->written = *data;
    return 1;
  };
  return api;
}

// The line as the step sees it: the exchange it returns, and whether it opens again.
class ScriptedLine : public ExchangeLine {
 public:
  bool Open(QString* error, QString*) override {
    // Counts failed attempts too; RunToEndSaysWhyItFailed relies on that.
    ++opens;
    if (!opensAgain) *error = QStringLiteral("no such device");
    open = opensAgain;
    return open;
  }
  void Close() override { open = false; }
  bool IsOpen() const override { return open; }
  bool IsPseudoTerminal() const override { return true; }
  const LineSettings& Settings() const override { return settings; }
  void Transact(const QByteArray& request, int, int, bool, const std::function<bool()>&,
                Exchange* result) override {
    sent.append(request);
    *result = next;
    // A reply of "request" is a placeholder: it is replaced by the bytes just sent, which plays a
    // line that echoes while the step was not told so.
    if (result->reply == QByteArray("request")) result->reply = request;
  }
  // Returns at once, so no test spends real time in the pauses the step asks for.
  bool Pause(qint64, int, qint64) override { return true; }

  // Returned by every Transact until a test replaces it; repeats therefore get the same reply.
  Exchange next;
  bool open = true;
  bool opensAgain = true;
  int opens = 0;
  QList<QByteArray> sent;
  LineSettings settings;
};

Exchange Replied(const QByteArray& reply) {
  Exchange exchange;
  exchange.reply = reply;
  exchange.complete = reply.size() == 16;
  exchange.roundTripUs = 25000;
  return exchange;
}

class RequestStepTest : public testing::Test {
 protected:
  RequestStepTest() {
    driver = &scripted;
    scripted.frame.frame = kReadM09;
    scripted.frame.frameLength = 16;
    scripted.frame.replyLength = 16;
    scripted.frame.var.station = 1;
    scripted.frame.var.area = kAreaM;
    scripted.frame.var.address = 9;
    // RunToEnd is called with this id; a result that carries another one is not the request it
    // waits for.
    scripted.frame.var.requestId = 7;
  }
  ~RequestStepTest() override { driver = nullptr; }

  // The step works on the fixture's line and driver, so a test can change either between two calls
  // of Step.
  RequestStep MakeStep(bool echo = false) {
    ExchangeSettings settings;
    settings.echo = echo;
    settings.reopenMaxMs = 1;
    return RequestStep(ScriptedApi(), line, settings, DriverSetup{});
  }

  ScriptedDriver scripted;
  ScriptedLine line;
};

// One row of the table: first what the line and the driver are made to answer, then what the step
// must make of it.
struct OutcomeCase {
  const char* name;
  Exchange exchange;
  qint32 status;  // the driver's answer
  bool echo;      // --echo
  int replyLength;
  // What the outcome must say.
  bool good;
  bool refused;
  int nak;
  EchoFinding finding;
  const char* problem;  // contained in the problem text; "" for none
  bool lineOpenAfter;
};

Exchange LineLost() {
  Exchange exchange;
  exchange.lineLost = true;
  exchange.lineError = QStringLiteral("gone");
  return exchange;
}

// A good reply behind an echo that does not match: the finding is reported, yet the outcome stays
// good, since the driver accepted the reply.
Exchange EchoOf(const QByteArray& echo, const QByteArray& reply) {
  Exchange exchange = Replied(reply);
  exchange.echo = echo;
  exchange.echoMatched = false;
  return exchange;
}

TEST_F(RequestStepTest, EachOutcomeIsMadeOnceAtTheReply) {
  const OutcomeCase cases[] = {
      {"good", Replied(kAckM09), 1, false, 16, true, false, 0, EchoFinding::None, "", true},
      {"repeated", Replied(QByteArray()), 0, false, 16, false, false, 0, EchoFinding::None,
       "no reply", true},
      {"givenUp", Replied(QByteArray()), 41, false, 16, false, false, 0, EchoFinding::None,
       "no reply", true},
      {"refused", Replied(kNak78), 11, false, 16, false, true, 78, EchoFinding::None, "NAK 78",
       true},
      // A packed write's NAK byte: a refusal without a code.
      {"packedRefused", Replied(QByteArray("\x15", 1)), 13, false, 1, false, true, 0,
       EchoFinding::None, "NAK", true},
      {"lineLost", LineLost(), 41, false, 16, false, false, 0, EchoFinding::None,
       "the line went away (gone)", false},
      {"echoDiffers", EchoOf(QByteArray(16, 'x'), kAckM09), 1, true, 16, true, false, 0,
       EchoFinding::Differs, "echo differs", true},
      {"echoMissing", EchoOf(QByteArray(), kAckM09), 1, true, 16, true, false, 0,
       EchoFinding::Missing, "", true},
      {"requestCameBack", Replied("request"), 11, false, 16, false, false, 0,
       EchoFinding::RequestCameBack, "the request itself came back", true},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The line is shared by all rows, and the one that loses it must not leave the next row with a
    // closed line.
    line.open = true;
    line.next = c.exchange;
    scripted.frame.replyLength = c.replyLength;
    scripted.statuses = {c.status};
    // A new step for each row, because a step remembers that it has heard the line echo.
    RequestStep step = MakeStep(c.echo);
    RequestOutcome outcome;
    ASSERT_EQ(RequestStep::Result::Judged, step.Step(&outcome, [] { return false; }));
    EXPECT_EQ(c.status, outcome.status);
    EXPECT_EQ(c.good, outcome.Good());
    EXPECT_EQ(c.status == 0, outcome.Repeated());
    EXPECT_EQ(c.refused, outcome.refused);
    EXPECT_EQ(c.nak, outcome.nak);
    EXPECT_EQ(c.finding, outcome.echo);
    // A differing echo does not count as a first sighting; only a missing echo or the request
    // coming back does.
    EXPECT_EQ(c.finding == EchoFinding::Missing || c.finding == EchoFinding::RequestCameBack,
              outcome.echoFirstSeen);
    EXPECT_EQ(c.exchange.lineLost, outcome.lineLost);
    if (*c.problem == '\0') {
      EXPECT_TRUE(outcome.problem.isEmpty()) << outcome.problem.toStdString();
    } else {
      EXPECT_TRUE(outcome.problem.contains(QLatin1String(c.problem)))
          << outcome.problem.toStdString();
    }
    EXPECT_EQ(c.lineOpenAfter, step.LineOpen());
    EXPECT_EQ(7, outcome.sent.requestId);  // the request as the driver framed it
    // For the placeholder row the line put the sent frame in the reply, so the driver must have
    // been handed kReadM09 and not the word "request".
    EXPECT_EQ(c.exchange.reply == QByteArray("request") ? kReadM09 : c.exchange.reply,
              scripted.handed.last());  // the driver got the reply as it came
  }
}

TEST_F(RequestStepTest, NothingToSendAndAnAbandonedExchangeReachNoDriverJudgement) {
  RequestStep step = MakeStep();
  RequestOutcome outcome;
  scripted.hasFrame = false;
  EXPECT_EQ(RequestStep::Result::NoFrame, step.Step(&outcome, [] { return false; }));
  EXPECT_TRUE(line.sent.isEmpty());
  scripted.hasFrame = true;
  // The scripted line never calls the stop function; this flag alone tells the step that the
  // exchange was broken off.
  line.next.abandoned = true;
  EXPECT_EQ(RequestStep::Result::Abandoned, step.Step(&outcome, [] { return true; }));
  EXPECT_TRUE(scripted.handed.isEmpty());
}

// After the line was heard echoing, the hint to give --echo goes with the replies that are
// echoes, cut or whole, and with no other: a time-out or a bad answer is not an echo.
TEST_F(RequestStepTest, TheLineEchoesAndLaterEchoesSaySo) {
  struct LaterCase {
    const char* name;
    QByteArray reply;
    bool hint;
  };
  // The first row is 16 bytes long like a whole answer, but begins with the last 6 bytes of the
  // request. The two 9-byte rows differ only in their fourth byte, 0x05 in the request and 0x06 in
  // the answer, and that decides whether the hint is given.
  const LaterCase cases[] = {
      {"anEchoCutFromTheAnswer", kReadM09.right(6) + kAckM09.left(10), true},
      {"anEchoCutShort", kReadM09.left(9), true},
      {"noReply", QByteArray(), false},
      {"oneByte", QByteArray("\x06", 1), false},
      {"anAnswerCutShort", kAckM09.left(9), false},
      {"aRefusal", kNak78, false},
  };
  for (const LaterCase& c : cases) {
    SCOPED_TRACE(c.name);
    RequestStep step = MakeStep();
    RequestOutcome outcome;
    line.next = Replied("request");
    // Status 0 lets the first exchange be repeated; 41 gives the request up at the second.
    scripted.statuses = {0, 41};
    step.Step(&outcome, [] { return false; });
    EXPECT_TRUE(outcome.echoFirstSeen);
    EXPECT_TRUE(outcome.problem.contains(QLatin1String("give --echo")));
    line.next = Replied(c.reply);
    step.Step(&outcome, [] { return false; });
    // The sighting is reported once for a step; afterwards only the problem text speaks of the
    // echo.
    EXPECT_FALSE(outcome.echoFirstSeen);
    EXPECT_FALSE(outcome.problem.isEmpty());
    EXPECT_EQ(c.hint,
              outcome.problem.endsWith(QLatin1String("the line echoes the requests: give --echo")))
        << outcome.problem.toStdString();
  }
}

TEST_F(RequestStepTest, TheRetryLimitIsAskedPerStation) {
  RequestStep step = MakeStep();
  // Two different limits show that the step asks again for each frame, by the station in that
  // frame, and sets the limit before DataCom runs.
  step.SetRetryLimitOf([](qint32 station) { return station == 1 ? 0 : 5; });
  RequestOutcome outcome;
  line.next = Replied(kAckM09);
  step.Step(&outcome, [] { return false; });
  scripted.frame.var.station = 2;
  step.Step(&outcome, [] { return false; });
  EXPECT_EQ((QList<qint32>{0, 5}), scripted.retryLimits);
}

TEST_F(RequestStepTest, WordsArePackedLowByteFirstAndReadBack) {
  RequestStep step = MakeStep();
  ASSERT_TRUE(step.QueueWrite(1, CodeRef{7, 5, 2}, {0x0BB8, 0x1234}, 3));
  // 0x0BB8 becomes B8 0B and 0x1234 becomes 34 12, in the order the words were given.
  EXPECT_EQ(QByteArray("\xB8\x0B\x34\x12", 4), scripted.written);
  quint16 word = 0;
  ASSERT_TRUE(step.ReadStored(1, kAreaM, 9, &word));
  EXPECT_EQ(0x0BB8, word);
  // The driver still answers 1 here, so the missing bytes alone must make ReadStored fail.
  scripted.stored.clear();
  EXPECT_FALSE(step.ReadStored(1, kAreaM, 9, &word));
}

TEST_F(RequestStepTest, RunToEndFollowsTheRepeatsToTheEnd) {
  RequestStep step = MakeStep();
  line.next = Replied(kAckM09);
  // Two repeats and then a good status: the frame goes out three times within one RunToEnd.
  scripted.statuses = {0, 0, 1};
  bool gone = false;
  const RequestOutcome outcome = step.RunToEnd(7, [] { return false; }, 8, &gone);
  EXPECT_TRUE(outcome.Good());
  EXPECT_EQ(3, line.sent.size());
  EXPECT_FALSE(gone);
}

TEST_F(RequestStepTest, RunToEndSaysWhyItFailed) {
  struct EndCase {
    const char* name;
    QList<qint32> statuses;
    // The id the driver's result carries. With 8 against the awaited 7, even status 1 does not
    // count as this request's success.
    qint32 finishedRequestId;
    bool stopNow;
    bool lineAway;  // closed, and it does not open again
    const char* problem;
    bool gone;
  };
  const EndCase cases[] = {
      {"givenUp", {0, 41}, 7, false, false, "no reply (status 41)", false},
      {"anotherRequest", {1}, 8, false, false, "another request", false},
      {"stopped", {}, 7, true, false, "stopped at once", false},
      {"portGone", {}, 7, false, true, "the port is gone: no such device", true},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The records belong to the fixture and would pile up over the rows, while the check below
    // wants exactly one entry.
    scripted.handed.clear();
    scripted.retryLimits.clear();
    scripted.statuses = c.statuses;
    scripted.frame.var.requestId = c.finishedRequestId;
    line.open = !c.lineAway;
    line.opensAgain = !c.lineAway;
    line.next = Replied(QByteArray());
    RequestStep step = MakeStep();
    bool gone = false;
    const bool stop = c.stopNow;
    const RequestOutcome outcome = step.RunToEnd(7, [stop] { return stop; }, 3, &gone);
    EXPECT_FALSE(outcome.Good());
    EXPECT_TRUE(outcome.problem.contains(QLatin1String(c.problem)))
        << outcome.problem.toStdString();
    EXPECT_EQ(c.gone, gone);
    // Both rows script no status, so the driver answers 1 to the empty reply; the outcome must
    // still not be good.
    if (c.stopNow || c.lineAway) {
      // The driver gave the request up with nothing sent: an empty reply, no repeat allowed.
      ASSERT_EQ(1, scripted.handed.size());
      EXPECT_TRUE(scripted.handed[0].isEmpty());
      EXPECT_EQ(0, scripted.retryLimits[0]);
    }
  }
  // Counted over all rows: the other three start with the line open, so these attempts are those
  // of portGone.
  EXPECT_EQ(3, line.opens);  // the port: three attempts, then given up
}

}  // namespace
}  // namespace host
