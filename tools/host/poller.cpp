#include "poller.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "frame_trace.h"
#include "function_codes.h"

namespace host {
namespace {

constexpr int kSleepSliceMs = 20;        // longest sleep, so that a stop is heard at once
constexpr int kFirstReopenDelayMs = 50;  // then doubled up to --reopen-max
constexpr qint64 kFinalWriteSlackMs = 2000;
constexpr qint32 kCallbackContext = 1;

// The driver's callback has no room for a pointer; the one poller of the process is found here.
std::atomic<Poller*> callbackTarget{nullptr};

void OnceReadCallback(qint32 context, qint32 originId, qint32 requestId, qint32 result) {
  Poller* poller = callbackTarget.load();
  if (context == kCallbackContext && poller != nullptr) {
    poller->OnceReadEnded(originId, requestId, result);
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

}  // namespace

Poller::Poller(const DriverApi& driverApi, SerialLine& serialLine, PollReport& pollReport,
               const HostOptions& hostOptions)
    : api(driverApi), line(serialLine), report(pollReport), options(hostOptions) {}

Poller::~Poller() {
  api.RegistCallBackFuncIntf(nullptr, 0);
  api.SetComInfo(nullptr);
  Poller* self = this;
  callbackTarget.compare_exchange_strong(self, nullptr);
}

void Poller::OnceReadEnded(qint32 originId, qint32 requestId, qint32 result) {
  // Runs inside DataCom, under the driver's list lock: only noted here, handled after.
  if (originId == kOriginOnceRead) endedOnce.append({requestId, result});
}

void Poller::Note(const QString& text) {
  Event event;
  event.kind = EventKind::Note;
  event.detail = text;
  Emit(event);
}

void Poller::Emit(Event event) {
  event.atMs = Now();
  report.Emit(event);
}

Event Poller::EventAbout(EventKind kind, const VarInfo& sent, qint32 status,
                         const QString& detail) {
  Event event;
  event.kind = kind;
  event.area = sent.area;
  event.number = sent.address;
  event.status = status;
  event.detail = detail;
  return event;
}

void Poller::EmitWrite(EventKind kind, const PendingWrite& write, qint32 status,
                       const QString& detail) {
  Event event;
  event.kind = kind;
  event.area = write.write.code.area;
  event.number = write.write.code.number;
  event.words = write.write.words;
  event.status = status;
  event.detail = detail;
  Emit(event);
}

int Poller::RowIndex(qint32 area, qint32 number, bool cyclic) {
  for (int i = 0; i < rows.size(); ++i) {
    if (rows.at(i).area == area && rows.at(i).number == number && rows.at(i).cyclic == cyclic) {
      return i;
    }
  }
  WordRow row;
  row.area = area;
  row.number = number;
  row.cyclic = cyclic;
  rows.append(row);
  return static_cast<int>(rows.size() - 1);
}

void Poller::SetUp() {
  info = ComInfo{};
  info.blockSize = options.blockSize;
  info.defaultStation = options.station;
  info.retryLimit = options.retryLimit;
  info.multiStation = 0;
  info.mode = options.packed ? 1 : 0;
  info.tag = 0;
  info.writeTarget = options.localWrites ? 0 : 2;
  info.callbackContext = kCallbackContext;
  api.SetComInfo(&info);
  callbackTarget.store(this);
  api.RegistCallBackFuncIntf(&OnceReadCallback, 0);

  // The read list: the driver makes one read entry per word.
  hostVars.clear();
  for (const CodeRef& code : options.variables) {
    HostVar variable{};
    variable.area = static_cast<quint8>(code.area);
    variable.addressText = QString::number(code.number);
    variable.label = CodeName(code.area, code.number);
    variable.wordCount = code.words;
    hostVars.append(variable);
    for (qint32 word = 0; word < code.words; ++word) RowIndex(code.area, code.number + word, true);
  }
  QList<HostVar*> list;
  for (HostVar& variable : hostVars) list.append(&variable);
  readListLength = api.ReCreatReadVarList(&list);
}

void Poller::QueueWrites(const QList<WriteRequest>& requests, QList<PendingWrite>* pending) {
  for (const WriteRequest& write : requests) {
    PendingWrite entry;
    entry.requestId = static_cast<qint32>(writes.size() + finalWrites.size() + 1);
    entry.write = write;
    const qint32 words = static_cast<qint32>(write.words.size());
    entry.blocksLeft = (words + options.blockSize - 1) / options.blockSize;
    QByteArray data = LittleEndianWords(write.words);
    const QString label = CodeName(write.code.area, write.code.number);
    const qint32 queued =
        api.SetRegisterData(label, write.code.area, QString::number(write.code.number),
                            options.station, &data, words, kOriginWrite, entry.requestId);
    Event event;
    event.area = write.code.area;
    event.number = write.code.number;
    event.words = write.words;
    if (options.localWrites) {
      entry.open = false;
      event.kind = EventKind::WriteDone;
      event.detail = QStringLiteral("to the driver's store only (--local-writes)");
      ++summary.writesDone;
      Emit(event);
    } else if (queued <= 0) {
      entry.open = false;
      event.kind = EventKind::WriteFailed;
      event.detail = QStringLiteral("the driver did not queue it");
      ++summary.writesFailed;
      Emit(event);
    }
    pending->append(entry);
  }
}

void Poller::QueueOnceReads() {
  for (const CodeRef& code : options.onceReads) {
    // One request per word: the inverter's read frame carries one word.
    for (qint32 word = 0; word < code.words; ++word) {
      PendingOnce entry;
      entry.requestId = static_cast<qint32>(onceReads.size() + 1);
      entry.area = code.area;
      entry.number = code.number + word;
      VarInfo request;
      request.originId = kOriginOnceRead;
      request.requestId = entry.requestId;
      request.area = code.area;
      request.addressText = QString::number(entry.number);
      request.label = CodeName(code.area, entry.number);
      request.station = options.station;
      request.count = 1;
      if (api.AddListOnceReadVar(&request, 0) <= 0) {
        entry.open = false;
        Event event;
        event.kind = EventKind::OnceFailed;
        event.area = entry.area;
        event.number = entry.number;
        event.detail = QStringLiteral("the driver did not queue it");
        ++summary.onceFailed;
        Emit(event);
      }
      RowIndex(entry.area, entry.number, false);
      onceReads.append(entry);
    }
  }
}

bool Poller::AnyOpen(const QList<PendingWrite>& list) const {
  return std::any_of(list.begin(), list.end(), [](const PendingWrite& w) { return w.open; });
}

bool Poller::AnyOpenOnce() const {
  return std::any_of(onceReads.begin(), onceReads.end(),
                     [](const PendingOnce& once) { return once.open; });
}

QString Poller::StopReason(const std::atomic<int>& interrupts) const {
  if (interrupts.load() > 0) return QStringLiteral("interrupted");
  if (options.count > 0 && summary.requests >= options.count) {
    return QStringLiteral("%1 requests done (--count)").arg(options.count);
  }
  if (options.durationMs > 0 && Now() >= options.durationMs) {
    return QStringLiteral("%1 s gone (--duration)")
        .arg(static_cast<double>(options.durationMs) / 1000.0);
  }
  const bool queuedWork = AnyOpen(writes) || AnyOpenOnce();
  if (options.onePass && (passesDone > 0 || readListLength == 0) && !queuedWork) {
    return QStringLiteral("every code read once (--one-pass)");
  }
  if (readListLength == 0 && !queuedWork) return QStringLiteral("nothing left to do");
  return QString();
}

RunSummary Poller::Run(const std::atomic<int>& interrupts) {
  clock.start();
  summary = RunSummary();
  summary.baud = line.Settings().baud;
  summary.bitsPerCharacter = BitsPerCharacter(line.Settings());
  summary.pseudoTerminal = line.IsPseudoTerminal();
  summary.gapMs = options.gapMs;
  SetUp();
  QueueWrites(options.writes, &writes);
  QueueOnceReads();

  bool finalPhase = false;
  qint64 finalDeadline = 0;
  while (true) {
    report.Tick(Now(), rows, summary, false);
    if (interrupts.load() >= 2) {
      Note(QStringLiteral("stopped at once (interrupted twice)"));
      break;
    }
    if (!finalPhase) {
      const QString reason = StopReason(interrupts);
      if (!reason.isEmpty()) {
        Note(QStringLiteral("stopping: ") + reason);
        if (options.finalWrites.isEmpty()) break;
        finalPhase = true;
        qint64 words = 0;
        for (const WriteRequest& write : options.finalWrites) words += write.words.size();
        finalDeadline =
            Now() + kFinalWriteSlackMs + options.reopenMaxMs +
            words * (options.retryLimit + 1) * (options.writeTimeoutMs + options.gapMs + 100);
        QueueWrites(options.finalWrites, &finalWrites);
      }
    }
    if (finalPhase) {
      if (!AnyOpen(finalWrites)) break;
      if (Now() > finalDeadline) {
        for (PendingWrite& write : finalWrites) {
          if (!write.open) continue;
          write.open = false;
          ++summary.writesFailed;
          EmitWrite(EventKind::WriteFailed, write, -1,
                    QStringLiteral("not done in time at the stop"));
        }
        break;
      }
    }
    if (!line.IsOpen()) {
      TryReopen();
      continue;
    }
    const qint64 now = Now();
    if (now < nextRequestAt) {
      line.Pause(qMin<qint64>(nextRequestAt - now, kSleepSliceMs), options.gapMs);
      continue;
    }
    ComFrame* frame = api.ComCommunication();
    if (frame == nullptr) {
      nextRequestAt = Now() + options.gapMs;  // nothing to send now: ask again shortly
      continue;
    }
    if (!ExchangeOne(frame, interrupts)) {
      Note(QStringLiteral("stopped at once (interrupted twice)"));
      break;
    }
  }
  summary.elapsedMs = Now();
  summary.portDownAtEnd = !line.IsOpen();
  if (summary.portDownAtEnd) {
    Note(QStringLiteral("the port did not come back: ") +
         (lastReopenError.isEmpty() ? line.Settings().path : lastReopenError));
  }
  return summary;
}

bool Poller::ExchangeOne(ComFrame* frame, const std::atomic<int>& interrupts) {
  // The frame belongs to the driver and is valid only until DataCom: take what is needed.
  const QByteArray request = frame->frame.left(frame->frameLength);
  const int replyLength = frame->replyLength;
  const VarInfo sent = frame->var;
  const int timeoutMs = sent.access == 1 ? options.writeTimeoutMs : options.readTimeoutMs;
  const qint64 startedAt = Now();
  const QString startedClock = options.trace ? WallClock() : QString();
  if (summary.requests == 0) passStartedAt = startedAt;

  const Exchange exchange = line.Transact(request, replyLength, timeoutMs, options.echo,
                                          [&interrupts] { return interrupts.load() >= 2; });
  if (exchange.abandoned) return false;

  QByteArray reply = exchange.reply;
  const VarInfo* result = api.DataCom(&reply, static_cast<qint32>(reply.size()));
  const qint32 status = result != nullptr ? result->status : -1;
  nextRequestAt = Now() + options.gapMs;

  ++summary.requests;
  ++summary.statusCounts[status];
  // The line's time of a request and its whole reply, for the rate the line allows.
  summary.bytesOnLine += request.size() + qMax(replyLength, 0);
  if (exchange.complete)
    summary.roundTripsMs.append(static_cast<double>(exchange.roundTripUs) / 1000.0);

  if (options.trace) {
    TraceRecord record;
    record.atMs = startedAt;
    record.sentClock = startedClock;
    record.request = request;
    record.echo = exchange.echo;
    record.reply = exchange.reply;
    record.expectedLength = replyLength;
    record.roundTripUs = exchange.roundTripUs;
    record.complete = exchange.complete;
    record.timeoutMs = timeoutMs;
    record.status = status;
    report.Trace(record);
  }

  // A good reply needs no account of what is wrong with it.
  QString problem = exchange.lineLost
                        ? QStringLiteral("the line went away (%1)").arg(exchange.lineError)
                    : IsGoodStatus(status) ? QString()
                                           : ReplyProblem(exchange.reply, request, replyLength);
  if (options.echo && !exchange.echoMatched) {
    ++summary.echoMismatches;
    Event event;
    event.kind = EventKind::EchoMismatch;
    event.detail =
        exchange.echo.isEmpty()
            ? QStringLiteral(
                  "no echo came back: leave out --echo if the adapter "
                  "does not hear itself")
            : QStringLiteral("sent %1, heard %2").arg(HexBytes(request), HexBytes(exchange.echo));
    Emit(event);
    if (problem.isEmpty() && !exchange.echo.isEmpty()) problem = QStringLiteral("echo differs");
  }

  const bool heardItself = !options.echo && !request.isEmpty() && exchange.reply == request;
  if (heardItself) {
    // The driver fails such a reply; each failure says why and what to do.
    problem = QStringLiteral("the request itself came back, not an answer: give --echo");
  }
  if (!heardItself && echoHinted && !options.echo && !problem.isEmpty()) {
    // Once the line was heard echoing, later replies may be cut from echo and answer alike.
    problem += QStringLiteral("; the line echoes the requests: give --echo");
  }
  if (heardItself && !echoHinted) {
    // An inverter never answers with ENQ: this is the adapter hearing itself.
    echoHinted = true;
    report.Warn(
        QStringLiteral("a reply was the request itself: the adapter hears its own "
                       "sending; give --echo to strip it (or set the adapter to "
                       "suppress it)"));
  }

  Judge(sent, status, problem);
  if (exchange.lineLost) LoseLine(exchange.lineError);
  return true;
}

void Poller::ReadBack(const VarInfo& sent, qint32 status) {
  const bool cyclic = sent.originId == kOriginCyclicRead;
  QByteArray out;
  api.GetRegisterData(QString(), sent.area, QString::number(sent.address), sent.station, &out, 1);
  if (out.size() < 2) return;
  const quint16 word =
      static_cast<quint16>(static_cast<quint8>(out.at(0)) | (static_cast<quint8>(out.at(1)) << 8));
  WordRow& row = rows[RowIndex(sent.area, sent.address, cyclic)];
  const bool wasFailing =
      row.lastStatus >= 0 && !IsGoodStatus(row.lastStatus) && row.lastStatus != 0;
  const bool changed = !row.hasValue || row.raw != word;
  row.hasValue = true;
  row.raw = word;
  row.lastGoodMs = Now();
  row.lastStatus = status;
  if (cyclic && (changed || wasFailing)) {
    Event event = EventAbout(EventKind::Value, sent, status,
                             wasFailing ? QStringLiteral("answering again") : QString());
    event.hasRaw = true;
    event.raw = word;
    Emit(event);
  }
}

void Poller::Judge(const VarInfo& sent, qint32 status, const QString& problem) {
  const bool isWrite = sent.access == 1;
  const bool cyclic = !isWrite && sent.originId == kOriginCyclicRead;

  if (status == 0) {
    ++summary.repeated;
    if (!isWrite) rows[RowIndex(sent.area, sent.address, cyclic)].lastStatus = 0;
    Emit(EventAbout(EventKind::Repeat, sent, status, problem));
    return;
  }

  if (IsGoodStatus(status)) {
    ++summary.good;
    if (!isWrite) {
      ReadBack(sent, status);
    } else if (info.framesDone >= info.framesExpected) {
      // The block's last frame was answered: the block is done.
      for (QList<PendingWrite>* list : {&writes, &finalWrites}) {
        for (PendingWrite& write : *list) {
          if (write.requestId != sent.requestId || !write.open) continue;
          if (--write.blocksLeft > 0) continue;
          write.open = false;
          ++summary.writesDone;
          EmitWrite(EventKind::WriteDone, write, status, QString());
        }
      }
    }
  } else {
    ++summary.givenUp;
    Emit(EventAbout(EventKind::GiveUp, sent, status, problem));
    if (isWrite) {
      for (QList<PendingWrite>* list : {&writes, &finalWrites}) {
        for (PendingWrite& write : *list) {
          if (write.requestId != sent.requestId || !write.open) continue;
          write.open = false;
          ++summary.writesFailed;
          EmitWrite(EventKind::WriteFailed, write, status, problem);
        }
      }
    } else {
      WordRow& row = rows[RowIndex(sent.area, sent.address, cyclic)];
      row.lastStatus = status;
      ++row.failures;
      if (!cyclic) {
        for (PendingOnce& once : onceReads) {
          if (once.requestId != sent.requestId) continue;
          once.lastStatus = status;
          once.lastProblem = problem;
        }
      }
    }
  }

  if (cyclic) {
    // A read-list request has ended: count it toward the pass over the codes.
    if (++passProgress >= readListLength) {
      passProgress = 0;
      ++passesDone;
      if (options.intervalMs > 0) {
        // Passes start on a grid from the first request; one that overran starts a new grid.
        passStartedAt = qMax(Now(), passStartedAt + options.intervalMs);
        nextRequestAt = qMax(nextRequestAt, passStartedAt);
      }
    }
  }
  FinishOnceReads();
  if (!IsGoodStatus(status)) DropQueued();
}

void Poller::FinishOnceReads() {
  const QList<EndedOnce> ended = endedOnce;
  endedOnce.clear();
  for (const EndedOnce& end : ended) {
    for (PendingOnce& once : onceReads) {
      if (once.requestId != end.requestId || !once.open) continue;
      once.open = false;
      Event event;
      event.area = once.area;
      event.number = once.number;
      if (end.result == 1) {
        ++summary.onceDone;
        const WordRow& row = rows[RowIndex(once.area, once.number, false)];
        event.kind = EventKind::OnceValue;
        event.hasRaw = row.hasValue;
        event.raw = row.raw;
        event.status = row.lastStatus;
      } else {
        ++summary.onceFailed;
        event.kind = EventKind::OnceFailed;
        event.status = once.lastStatus;
        // The driver also tells a group that the purge after another request's give-up removed.
        event.detail = !once.lastProblem.isEmpty()
                           ? once.lastProblem
                           : QStringLiteral(
                                 "dropped: the driver empties its one-shot queue when a request "
                                 "is given up");
      }
      Emit(event);
    }
  }
}

void Poller::DropQueued() {
  const QString why = QStringLiteral(
      "dropped: the driver empties its write and one-shot queues when a request is given up");
  for (QList<PendingWrite>* list : {&writes, &finalWrites}) {
    for (PendingWrite& write : *list) {
      if (!write.open) continue;
      write.open = false;
      ++summary.writesFailed;
      EmitWrite(EventKind::WriteFailed, write, -1, why);
    }
  }
  for (PendingOnce& once : onceReads) {
    if (!once.open) continue;
    once.open = false;
    ++summary.onceFailed;
    Event event;
    event.kind = EventKind::OnceFailed;
    event.area = once.area;
    event.number = once.number;
    event.detail = why;
    Emit(event);
  }
}

void Poller::LoseLine(const QString& why) {
  line.Close();
  ++summary.portLost;
  lostAt = Now();
  reopenAttempts = 0;
  nextReopenAt = Now() + kFirstReopenDelayMs;
  Event event;
  event.kind = EventKind::PortLost;
  event.detail = line.Settings().path + QStringLiteral(": ") + why;
  Emit(event);
}

void Poller::TryReopen() {
  const qint64 now = Now();
  if (now < nextReopenAt) {
    SleepMs(qMin<qint64>(nextReopenAt - now, kSleepSliceMs));
    return;
  }
  QString error;
  QString warning;
  ++reopenAttempts;
  if (line.Open(&error, &warning)) {
    ++summary.portReopened;
    Event event;
    event.kind = EventKind::PortReopened;
    event.detail = QStringLiteral("%1 after %2 s (%3 attempts)")
                       .arg(line.Settings().path)
                       .arg(static_cast<double>(now - lostAt) / 1000.0, 0, 'f', 1)
                       .arg(reopenAttempts);
    Emit(event);
    if (!warning.isEmpty()) report.Warn(warning);
    nextRequestAt = Now() + options.gapMs;
    return;
  }
  lastReopenError = error;
  const qint64 delay = qMin<qint64>(
      static_cast<qint64>(kFirstReopenDelayMs) << qMin(reopenAttempts, 16), options.reopenMaxMs);
  nextReopenAt = now + delay;
}

}  // namespace host
