#include "cycle/request_step.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "codes/frame_trace.h"
#include "codes/function_codes.h"
#include "codes/hot_path.h"

namespace host {
namespace {

constexpr qint64 kNsPerMs = 1000000;
constexpr qint32 kCallbackContext = 1;
constexpr int kFirstReopenDelayMs = 50;  // then doubled up to reopenMaxMs
// After five one-shot turns in a row the driver gives the (empty) read list its turn and hands
// out nothing once: a caller that queued one request asks again that often.
constexpr int kEmptyTurns = 2;
constexpr int kControlPos = 3;
constexpr qint32 kStoreWords = 1000;  // the words of each area of the driver's store

// The driver's callback has no room for a pointer; the one step of the process is found here.
std::atomic<RequestStep*> callbackTarget{nullptr};

void OnceReadCallback(qint32 context, qint32 originId, qint32 requestId, qint32 result) {
  RequestStep* step = callbackTarget.load();
  if (context == kCallbackContext && step != nullptr) {
    step->OnceReadEnded(originId, requestId, result);
  }
}

void SleepMs(qint64 ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

QByteArray LittleEndianWords(const QList<quint16>& words) {
  QByteArray data;
  for (quint16 word : words) {
    data.append(static_cast<char>(word & 0xFF));
    data.append(static_cast<char>(word >> 8));
  }
  return data;
}

// The frame's entry into the outcome, field by field. Its texts are the host's own (the code's
// name, the number's text, given as the entry was queued) and are not taken: two codes read in
// turn would copy two strings a request. Its data is assigned only when it is not the one the
// outcome holds already.
HOST_HOT void TakeEntry(VarInfo& to, const VarInfo& from) {
  static_assert(sizeof(VarInfo) == 12 * sizeof(qint32) + 2 * sizeof(QString) + sizeof(QByteArray),
                "a field of VarInfo that TakeEntry does not copy");
  to.originId = from.originId;
  to.requestId = from.requestId;
  to.access = from.access;
  to.mode = from.mode;
  to.tag = from.tag;
  to.status = from.status;
  to.area = from.area;
  to.address = from.address;
  to.station = from.station;
  to.count = from.count;
  to.aux1 = from.aux1;
  to.aux2 = from.aux2;
  if (!to.data.isSharedWith(from.data)) to.data = from.data;
}

}  // namespace

RequestStep::RequestStep(const DriverApi& driverApi, ExchangeLine& serialLine,
                         const ExchangeSettings& exchangeSettings, const DriverSetup& setup)
    : api(driverApi), line(serialLine), settings(exchangeSettings) {
  readBack.reserve(2);  // room for the one word a read asks for, made once
  info.blockSize = setup.blockSize;
  info.defaultStation = setup.defaultStation;
  info.retryLimit = settings.retryLimit;
  info.multiStation = 1;  // each request carries its own station
  info.mode = settings.packed ? 1 : 0;
  info.tag = 0;
  info.writeTarget = setup.localWrites ? 0 : 2;
  info.callbackContext = kCallbackContext;
  api.SetComInfo(&info);
  callbackTarget.store(this);
  api.RegistCallBackFuncIntf(&OnceReadCallback, 0);
  ClearReadList();  // only the requests of this step's caller go out
}

RequestStep::~RequestStep() {
  api.RegistCallBackFuncIntf(nullptr, 0);
  api.SetComInfo(nullptr);
  RequestStep* self = this;
  callbackTarget.compare_exchange_strong(self, nullptr);
}

void RequestStep::OnceReadEnded(qint32 originId, qint32 requestId, qint32 result) {
  // Runs inside DataCom, under the driver's list lock: only noted here, handled after.
  if (originId == kOriginOnceRead || originId == kOriginPeriodicRead) {
    endedOnce.append({requestId, result, originId});
  }
}

QList<EndedOnce> RequestStep::TakeEndedOnce() {
  QList<EndedOnce> ended;
  ended.swap(endedOnce);
  return ended;
}

void RequestStep::ClearReadList() {
  QList<HostVar*> none;
  api.ReCreatReadVarList(&none);
}

qint32 RequestStep::AddRead(qint32 station, qint32 area, qint32 number) {
  VarInfo entry;
  entry.originId = kOriginCyclicRead;
  entry.requestId = -1;
  entry.access = 0;
  entry.mode = info.mode;
  entry.tag = info.tag;
  // No texts: the driver reads the entry by its area and number, and copies the entry into the
  // frame and the result record of every request, where two codes in turn would cost four
  // string assignments a request. Nothing reads them back here (TakeEntry leaves them).
  entry.area = area;
  entry.address = number;
  entry.station = station;
  entry.count = 1;
  return api.AddListReadVar(&entry);
}

bool RequestStep::QueueOnceRead(qint32 station, qint32 area, qint32 number, qint32 requestId,
                                qint32 originId) {
  VarInfo request;
  request.originId = originId;
  request.requestId = requestId;
  request.area = area;
  request.addressText = QString::number(number);
  request.label = CodeName(area, number);
  request.station = station;
  request.count = 1;
  return api.AddListOnceReadVar(&request, 0) > 0;
}

bool RequestStep::QueueWrite(qint32 station, const CodeRef& code, const QList<quint16>& words,
                             qint32 requestId) {
  QByteArray data = LittleEndianWords(words);
  const qint32 queued = api.SetRegisterData(
      CodeName(code.area, code.number), code.area, QString::number(code.number), station, &data,
      static_cast<qint32>(words.size()), kOriginWrite, requestId);
  return queued > 0;
}

HOST_HOT bool RequestStep::ReadStored(qint32 station, qint32 area, qint32 number,
                                      const QString& addressText, quint16* word) {
  // The driver leaves the buffer as it was for a word outside its store or a text that is no
  // number: the last word read would be taken again. The buffer is not emptied first, which
  // would cost two calls into Qt a read: such a word is not asked for.
  if (area < 0 || area >= kAreaCount || number < 0 || number >= kStoreWords) return false;
  if (api.GetRegisterData(QString(), area, addressText, station, &readBack, 1) == 0) return false;
  if (readBack.size() < 2) return false;
  *word = static_cast<quint16>(static_cast<quint8>(readBack.at(0)) |
                               (static_cast<quint8>(readBack.at(1)) << 8));
  return true;
}

HOST_HOT bool RequestStep::ReadStored(qint32 station, qint32 area, qint32 number, quint16* word) {
  if (number < 0 || number >= kStoreWords) return false;
  // The number's text, as the host gives it with every entry, made once for each number.
  if (numberTexts.empty()) numberTexts.resize(kStoreWords);
  QString& text = numberTexts[static_cast<std::size_t>(number)];
  if (text.isNull()) text = QString::number(number);
  return ReadStored(station, area, number, text, word);
}

HOST_HOT RequestStep::Result RequestStep::Step(RequestOutcome* outcome,
                                               const std::function<bool()>& abandon) {
  // The last outcome's bytes share the driver's frame and the line's reply buffer: let go of
  // them first, so that the driver builds the next frame and the line reads the next reply in
  // place instead of copying the buffers away from a reader that no longer needs them.
  outcome->request = QByteArray();
  outcome->reply = QByteArray();
  outcome->echoBytes = QByteArray();
  ComFrame* frame = api.ComCommunication();
  if (frame == nullptr) return Result::NoFrame;
  // The frame belongs to the driver and is valid only until DataCom: take what is needed.
  outcome->request = frame->frame.size() == frame->frameLength
                         ? frame->frame  // shared, not copied
                         : frame->frame.left(frame->frameLength);
  outcome->replyLength = frame->replyLength;
  TakeEntry(outcome->sent, frame->var);
  outcome->timeoutMs = outcome->sent.access == 1 ? settings.writeTimeoutMs : settings.readTimeoutMs;
  // The wall clock only for the trace: a request costs no more than it must.
  if (settings.trace) outcome->sentAt = QDateTime::currentDateTime();

  Exchange& exchange = lastExchange;
  line.Transact(outcome->request, outcome->replyLength, outcome->timeoutMs, settings.echo, abandon,
                &exchange);
  if (exchange.abandoned) return Result::Abandoned;

  info.retryLimit = retryLimitOf ? retryLimitOf(outcome->sent.station) : settings.retryLimit;
  // The driver only reads the reply it is handed.
  const VarInfo* result = api.DataCom(&exchange.reply, static_cast<qint32>(exchange.reply.size()));
  outcome->status = result != nullptr ? result->status : -1;
  outcome->finishedRequestId = result != nullptr ? result->requestId : -1;
  outcome->requestDone = info.framesDone >= info.framesExpected;
  outcome->lineLost = exchange.lineLost;
  outcome->lineError.swap(exchange.lineError);  // the exchange's own are not needed after this
  outcome->complete = exchange.complete;
  outcome->roundTripUs = exchange.roundTripUs;
  outcome->sentNs = exchange.sentNs;
  outcome->endedNs = exchange.endedNs;
  outcome->reply.swap(exchange.reply);
  outcome->echoBytes.swap(exchange.echo);
  outcome->echo = EchoFinding::None;
  outcome->echoFirstSeen = false;
  outcome->refused = false;
  outcome->refusal = false;
  outcome->nak = 0;
  outcome->problem.clear();
  // A good reply needs no account of what is wrong with it.
  if (exchange.lineLost || !outcome->Good() || settings.echo) Explain(outcome, exchange);
  if (exchange.lineLost) LoseLine();
  return Result::Judged;
}

HOST_APART void RequestStep::Explain(RequestOutcome* outcome, const Exchange& exchange) {
  // The exchange's bytes and error text have moved into the outcome.
  const QByteArray& request = outcome->request;
  const QByteArray& reply = outcome->reply;
  const QByteArray& echo = outcome->echoBytes;
  if (!exchange.lineLost && IsNakReply(reply, outcome->replyLength)) {
    outcome->refused = true;
    outcome->nak = ReplyNakCode(reply, outcome->replyLength);
    outcome->refusal = !outcome->Repeated() && IsFinalRefusal(reply, request);
  }
  QString problem = exchange.lineLost
                        ? QStringLiteral("the line went away (%1)").arg(outcome->lineError)
                    : outcome->Good() ? QString()
                                      : ReplyProblem(reply, request, outcome->replyLength);
  if (settings.echo && !exchange.echoMatched) {
    // What came in place of the echo was the inverter's reply (ACK or NAK where the request
    // has ENQ): the line does not echo.
    const bool replyForEcho = echo.size() > kControlPos && request.size() > kControlPos &&
                              request.at(kControlPos) == kEnq &&
                              (echo.at(kControlPos) == kAck || echo.at(kControlPos) == kNak);
    if (echo.isEmpty() || replyForEcho) {
      outcome->echo = EchoFinding::Missing;
      outcome->echoFirstSeen = !noEchoSeen;
      noEchoSeen = true;
    } else {
      outcome->echo = EchoFinding::Differs;
      if (problem.isEmpty()) problem = QStringLiteral("echo differs");
    }
  }
  // A reply the driver took is the inverter's own.
  const bool heardItself =
      !outcome->Good() && !settings.echo && !request.isEmpty() && reply == request;
  if (heardItself) {
    // An inverter never answers with ENQ: this is the adapter hearing itself.
    problem = QStringLiteral("the request itself came back, not an answer: give --echo");
    outcome->echo = EchoFinding::RequestCameBack;
    outcome->echoFirstSeen = !lineEchoes;
    lineEchoes = true;
  } else if (lineEchoes && !settings.echo && !problem.isEmpty() && ReplyHoldsEcho(reply, request)) {
    // Once the line was heard echoing, a later reply may be cut from echo and answer alike; one
    // that holds no echo failed for another reason, which the hint would hide.
    problem += QStringLiteral("; the line echoes the requests: give --echo");
  }
  outcome->problem = problem;
}

void RequestStep::GiveUpUnsent() {
  info.retryLimit = 0;
  QByteArray nothing;
  api.DataCom(&nothing, 0);
  info.retryLimit = settings.retryLimit;
}

RequestOutcome RequestStep::RunToEnd(qint32 requestId, const std::function<bool()>& stopNow,
                                     int reopenAttemptsAllowed, bool* lineGone) {
  RequestOutcome outcome;
  QString lastProblem;
  const auto failed = [&outcome](const QString& why) {
    outcome.status = -1;
    outcome.problem = why;
    return outcome;
  };
  while (true) {
    QString problem;
    bool stop = stopNow();
    if (!stop && !line.IsOpen()) {
      if (nextReopenNs == 0) LoseLine();  // closed by someone else: the back-off starts now
      QString error;
      for (int attempt = 0; attempt < reopenAttemptsAllowed && !stopNow(); ++attempt) {
        SleepMs(UntilReopenMs());
        QString warning;
        if (TryReopen(&error, &warning) == Reopen::Reopened) break;
      }
      if (!line.IsOpen()) {
        *lineGone = true;
        problem = QStringLiteral("the port is gone: ") + error;
        stop = true;
      }
    }
    if (stop) {
      // The driver still holds the request: it frames it, then gives it up, nothing sent.
      bool framed = false;
      for (int turn = 0; !framed && turn <= kEmptyTurns; ++turn) {
        framed = api.ComCommunication() != nullptr;
      }
      if (!framed) return failed(QStringLiteral("the driver had no frame to send"));
      GiveUpUnsent();
      return failed(problem.isEmpty() ? QStringLiteral("stopped at once") : problem);
    }
    Pause(0);
    Result result = Result::NoFrame;
    for (int turn = 0; result == Result::NoFrame && turn <= kEmptyTurns; ++turn) {
      result = Step(&outcome, stopNow);
    }
    if (result == Result::NoFrame) return failed(QStringLiteral("the driver had no frame to send"));
    if (result == Result::Abandoned) {
      GiveUpUnsent();
      return failed(QStringLiteral("stopped at once"));
    }
    if (outcome.Repeated()) {
      lastProblem = outcome.problem;
      continue;  // the driver repeats the frame
    }
    if (outcome.finishedRequestId != requestId) {
      return failed(QStringLiteral("the driver finished another request than this one"));
    }
    if (outcome.Good()) return outcome;
    if (outcome.problem.isEmpty()) outcome.problem = lastProblem;
    outcome.problem = QStringLiteral("%1 (status %2)").arg(outcome.problem).arg(outcome.status);
    return outcome;
  }
}

void RequestStep::LoseLine() {
  line.Close();
  lostNs = MonotonicNs();
  reopenAttempts = 0;
  nextReopenNs = lostNs + kFirstReopenDelayMs * kNsPerMs;
}

RequestStep::Reopen RequestStep::TryReopen(QString* error, QString* warning) {
  const qint64 nowNs = MonotonicNs();
  if (nowNs < nextReopenNs) return Reopen::NotYet;
  ++reopenAttempts;
  if (line.Open(error, warning)) {
    nextReopenNs = 0;
    return Reopen::Reopened;
  }
  const qint64 delayMs = qMin<qint64>(
      static_cast<qint64>(kFirstReopenDelayMs) << qMin(reopenAttempts, 16), settings.reopenMaxMs);
  nextReopenNs = nowNs + delayMs * kNsPerMs;
  return Reopen::Failed;
}

qint64 RequestStep::UntilReopenMs() const {
  const qint64 leftNs = nextReopenNs - MonotonicNs();
  return leftNs > 0 ? (leftNs + kNsPerMs - 1) / kNsPerMs : 0;
}

qint64 RequestStep::DownMs() const { return (MonotonicNs() - lostNs) / kNsPerMs; }

}  // namespace host
