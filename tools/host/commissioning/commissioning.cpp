#include "commissioning/commissioning.h"

#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtCore/QStringList>
#include <algorithm>
#include <chrono>
#include <thread>

#include "codes/code_values.h"
#include "codes/exit_codes.h"
#include "codes/frame_trace.h"
#include "codes/function_codes.h"
#include "frenic_driver_version.h"

namespace host {
namespace {

constexpr int kReopenAttempts = 8;
constexpr qint64 kProgressRedrawMs = 100;
constexpr CodeKey kOperatingState{8, 14};  // M14: bit 0 FWD, bit 1 REV
constexpr quint16 kTurningBits = 0x0003;

// A refusal is the inverter's answer: sending the same request again cannot change it.
bool IsRefusal(int nak) { return nak >= 76 && nak <= 80; }

QString NakText(int nak) {
  return QStringLiteral("NAK %1: %2").arg(nak).arg(ErrorCodeMeaning(nak));
}

QString Name(CodeKey key) { return CodeName(key.area, key.number); }

// "0x04CE".
QString HexWord(quint16 word) {
  return QStringLiteral("0x") +
         QString::number(word, 16).toUpper().rightJustified(4, QLatin1Char('0'));
}

// The bar on a terminal: "backup  [#####.....]  123/350 codes  0:12 left".
// The same steps go to `tell`, when set, as JobProgress: at most every kProgressRedrawMs, and
// the last one of the phase when it ends.
class ProgressBar {
 public:
  ProgressBar(QTextStream& stream, bool shown, QString what, qint64 steps,
              const std::function<void(const JobProgress&)>& tellTo = nullptr)
      : err(stream), enabled(shown), label(std::move(what)), total(steps), tell(tellTo) {
    clock.start();
  }
  ~ProgressBar() { Clear(); }

  void Step(qint64 done) {
    if (total <= 0 || (!enabled && !tell)) return;
    stepped = done;
    if (done < total && clock.elapsed() - drawnAtMs < kProgressRedrawMs && drawnAtMs >= 0) return;
    drawnAtMs = clock.elapsed();
    Tell(done);
    if (!enabled) return;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(kWidth * done / total);
    err << '\r' << label << "  [" << QString(filled, QLatin1Char('#'))
        << QString(kWidth - filled, QLatin1Char('.')) << "]  " << done << '/' << total << " codes  "
        << TimeLeft(clock.elapsed(), done, total) << " left\x1b[K";
    err.flush();
    drawn = true;
  }

  // The phase's end: the bar taken off, its last step told.
  void Clear() {
    if (stepped > told) Tell(stepped);
    if (!drawn) return;
    err << "\r\x1b[K";
    err.flush();
    drawn = false;
  }

 private:
  void Tell(qint64 done) {
    if (!tell) return;
    told = done;
    tell(JobProgress{label, done, total, TimeLeft(clock.elapsed(), done, total)});
  }

  QTextStream& err;
  bool enabled;
  QString label;
  qint64 total;
  const std::function<void(const JobProgress&)>& tell;
  QElapsedTimer clock;
  qint64 drawnAtMs = -1;
  qint64 stepped = 0;  // the latest step
  qint64 told = 0;     // the latest step told
  bool drawn = false;
};

// The file at `path`, or from `given` (named `path`) when it is set: parsed and checked alike.
bool ReadFile(const QString& path, const QByteArray* given, ParameterFile* file, QString* error) {
  QByteArray read;
  if (given == nullptr && !ReadParameterBytes(path, kParameterFileLimit, &read, error)) {
    return false;
  }
  if (given != nullptr && given->size() > kParameterFileLimit) {
    *error = QStringLiteral(
                 "%1 is %2 bytes, over the %3 MiB a parameter file may have: nothing "
                 "was sent")
                 .arg(path)
                 .arg(given->size())
                 .arg(kParameterFileLimit / (1024 * 1024));
    return false;
  }
  const QByteArray& bytes = given != nullptr ? *given : read;
  QString why;
  if (!ParseParameterFile(bytes, file, &why)) {
    *error = QStringLiteral("%1 is refused, nothing was sent: %2").arg(path, why);
    return false;
  }
  return true;
}

// Every saved inverter that the stations of the run are to be compared with; checked before
// anything goes on the line.
bool Targets(const ParameterFile& file, const QList<qint32>& stations,
             QList<const SavedInverter*>* targets, QString* error) {
  for (qint32 station : stations) {
    const SavedInverter* inverter = InverterFor(file, station, error);
    if (inverter == nullptr) return false;
    targets->append(inverter);
  }
  return true;
}

// The file and the saved inverter of each station of the run, or the reason said on stderr.
// `targets` point into `file`.
bool LoadTargets(const QString& path, const CommissioningWork& run, ParameterFile* file,
                 QList<const SavedInverter*>* targets) {
  QString error;
  if (ReadFile(path, run.fileBytes, file, &error) &&
      Targets(*file, run.stations, targets, &error)) {
    return true;
  }
  run.err << "frenic-poll: " << error << '\n';
  run.err.flush();
  return false;
}

// A code's problem when the link stopped before it was read: "not read: the run was stopped".
QString NotReadStopped(const CodeLink& link) {
  return QStringLiteral("not read: ") + link.WhyStopped();
}

// One code of `station`: its word, not on this model (NAK 78), or failed.
CodeRead ReadOne(CodeLink& exchanger, qint32 station, CodeKey key) {
  CodeRead read;
  if (exchanger.Stopped()) {
    read.problem = NotReadStopped(exchanger);
    return read;
  }
  quint16 word = 0;
  const CodeLink::Outcome outcome = exchanger.Read(station, key, &word);
  if (outcome.good) {
    read.kind = CodeRead::Kind::Value;
    read.raw = word;
  } else if (outcome.nak == 78) {
    read.kind = CodeRead::Kind::Absent;
  } else {
    read.problem = outcome.problem;
  }
  return read;
}

// One code of `station` as AgreedRead takes it.
CodeRead ReadAgreed(CodeLink& exchanger, qint32 station, CodeKey key, bool twice) {
  return AgreedRead([&] { return ReadOne(exchanger, station, key); }, twice);
}

// What went wrong with a read that gave no value, for a message.
QString ProblemOf(const CodeRead& read) {
  return read.kind == CodeRead::Kind::Absent ? NakText(78) : read.problem;
}

QList<CodeRead> ReadAll(CodeLink& exchanger, qint32 station, const QList<SavedCode>& codes,
                        bool twice, ProgressBar& bar, qint64* done) {
  QList<CodeRead> reads;
  for (const SavedCode& code : codes) {
    reads.append(ReadAgreed(exchanger, station, code.key, twice));
    bar.Step(++*done);
  }
  return reads;
}

// What the comparison found besides differences, on `out`; true when nothing failed.
bool ReportOthers(QTextStream& out, const QList<Comparison>& comparisons) {
  QList<CodeKey> absent;
  bool allRead = true;
  for (const Comparison& comparison : comparisons) {
    if (comparison.verdict == Comparison::Verdict::Absent) absent.append(comparison.saved.key);
    if (comparison.verdict == Comparison::Verdict::Failed) {
      allRead = false;
      out << "  " << Name(comparison.saved.key) << " could not be read: " << comparison.problem
          << '\n';
    }
  }
  if (!absent.isEmpty()) {
    out << "  not on this inverter (NAK 78), left alone: " << CodeList(absent) << '\n';
  }
  return allRead;
}

QString StationHeading(qint32 station, const SavedInverter& saved) {
  QString text = QStringLiteral("station %1").arg(station);
  if (saved.station != station) text += QStringLiteral(" (file of station %1)").arg(saved.station);
  return text;
}

int Backup(const CommissioningSettings& settings, const CommissioningWork& run) {
  QSaveFile output(settings.file);
  if (run.backupBytes == nullptr && !output.open(QIODevice::WriteOnly)) {
    run.err << "frenic-poll: " << settings.file << " cannot be written (" << output.errorString()
            << "): nothing was read\n";
    run.err.flush();
    return kExitUsage;
  }
  ParameterFile file;
  file.tool = QStringLiteral("frenic-poll ") + QStringLiteral(FRENIC_DRIVER_VERSION);
  file.written = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
  file.port = run.line.port;
  file.baud = run.line.baud;
  file.framing = run.line.framing;
  file.mode = run.line.mode;
  file.reads = settings.singleRead ? 1 : 2;

  CodeLink& exchanger = run.link;
  const qint64 total =
      static_cast<qint64>(run.stations.size()) * kSettingAreas * kNumbersPerSettingGroup;
  ProgressBar bar(run.err, run.progressBar, QStringLiteral("backup"), total, run.progress);
  qint64 done = 0;
  bool allRead = true;
  for (qint32 station : run.stations) {
    SavedInverter inverter;
    inverter.station = station;
    for (qint32 area = 0; area < kSettingAreas; ++area) {
      for (qint32 number = 0; number < kNumbersPerSettingGroup; ++number) {
        const CodeKey key{area, number};
        const CodeRead read = ReadAgreed(exchanger, station, key, !settings.singleRead);
        if (read.kind == CodeRead::Kind::Value) inverter.codes.append(MakeSavedCode(key, read.raw));
        if (read.kind == CodeRead::Kind::Absent) inverter.absent.append(key);
        if (read.kind == CodeRead::Kind::Failed) inverter.failed.append({key, read.problem});
        bar.Step(++done);
      }
    }
    inverter.complete = inverter.failed.isEmpty();
    allRead = allRead && inverter.complete;
    file.inverters.append(inverter);
  }
  bar.Clear();

  if (run.backupBytes != nullptr) {
    *run.backupBytes = WriteParameterFile(file);
  } else {
    output.write(WriteParameterFile(file));
    if (!output.commit()) {
      run.err << "frenic-poll: " << settings.file << " could not be written ("
              << output.errorString() << ")\n";
      run.err.flush();
      return kExitUsage;
    }
  }
  for (const SavedInverter& inverter : file.inverters) {
    run.out << "station " << inverter.station << ": " << inverter.codes.size() << " codes saved";
    if (!inverter.absent.isEmpty()) {
      run.out << "; not on this model (NAK 78), left out: " << CodeList(inverter.absent);
    }
    run.out << '\n';
    QList<CodeKey> notRead;
    for (const FailedCode& failed : inverter.failed) {
      if (failed.problem == NotReadStopped(exchanger)) {
        notRead.append(failed.key);
      } else {
        run.out << "  " << Name(failed.key) << " given up: " << failed.problem << '\n';
      }
    }
    if (!notRead.isEmpty()) {
      run.out << "  not read, " << exchanger.WhyStopped() << ": " << CodeList(notRead) << '\n';
    }
  }
  run.out << (allRead ? "written to " : "written, marked incomplete, to ") << settings.file << '\n';
  run.out.flush();
  return allRead ? kExitAllGood : kExitSomeFailed;
}

int Diff(const CommissioningSettings& settings, const CommissioningWork& run) {
  ParameterFile file;
  QList<const SavedInverter*> targets;
  if (!LoadTargets(settings.file, run, &file, &targets)) return kExitUsage;
  CodeLink& exchanger = run.link;
  qint64 total = 0;
  for (const SavedInverter* target : targets) total += target->codes.size();
  ProgressBar bar(run.err, run.progressBar, QStringLiteral("diff"), total, run.progress);
  qint64 done = 0;
  bool same = true;
  for (qsizetype i = 0; i < targets.size(); ++i) {
    const qint32 station = run.stations.at(i);
    const QList<Comparison> comparisons = Compare(
        targets.at(i)->codes,
        ReadAll(exchanger, station, targets.at(i)->codes, !settings.singleRead, bar, &done));
    bar.Clear();
    const qsizetype differing =
        std::count_if(comparisons.begin(), comparisons.end(), [](const Comparison& comparison) {
          return comparison.verdict == Comparison::Verdict::Differs;
        });
    run.out << StationHeading(station, *targets.at(i)) << ": ";
    run.out << (differing == 0 ? QStringLiteral("no code differs from the file")
                               : QStringLiteral("%1 of %2 codes differ from the file")
                                     .arg(differing)
                                     .arg(comparisons.size()))
            << '\n';
    run.out << DifferenceTable(comparisons);
    const bool allRead = ReportOthers(run.out, comparisons);
    same = same && differing == 0 && allRead;
    run.out.flush();
  }
  return same ? kExitAllGood : kExitSomeFailed;
}

struct RestoreTally {
  QList<CodeKey> written;
  qsizetype unchanged = 0;
  QStringList refused;
  QStringList failed;
  QList<CodeKey> absent;
};

void PrintTally(QTextStream& out, const RestoreTally& tally) {
  out << "  written and confirmed  " << tally.written.size();
  if (!tally.written.isEmpty()) out << "  " << CodeList(tally.written);
  out << "\n  unchanged              " << tally.unchanged << '\n';
  out << "  refused                " << tally.refused.size() << '\n';
  for (const QString& line : tally.refused) out << "    " << line << '\n';
  out << "  failed                 " << tally.failed.size() << '\n';
  for (const QString& line : tally.failed) out << "    " << line << '\n';
  if (!tally.absent.isEmpty()) {
    out << "  not on this inverter   " << tally.absent.size() << "  " << CodeList(tally.absent)
        << '\n';
  }
}

int Restore(const CommissioningSettings& settings, const CommissioningWork& run) {
  ParameterFile file;
  QList<const SavedInverter*> targets;
  if (!LoadTargets(settings.file, run, &file, &targets)) return kExitUsage;
  CodeLink& exchanger = run.link;
  bool allGood = true;
  for (qsizetype i = 0; i < targets.size(); ++i) {
    const qint32 station = run.stations.at(i);
    const SavedInverter& saved = *targets.at(i);
    const QString heading = StationHeading(station, saved);
    if (!saved.complete) {
      run.err << "frenic-poll: note: the file's " << heading
              << " is marked incomplete; the codes it holds are restored\n";
      run.err.flush();
    }
    qint64 done = 0;
    ProgressBar readBar(run.err, run.progressBar, QStringLiteral("compare"), saved.codes.size(),
                        run.progress);
    const QList<Comparison> comparisons =
        Compare(saved.codes,
                ReadAll(exchanger, station, saved.codes, !settings.singleRead, readBar, &done));
    readBar.Clear();
    const QList<SavedCode> plan = PlanRestore(comparisons);
    RestoreTally tally;
    for (const Comparison& comparison : comparisons) {
      if (comparison.verdict == Comparison::Verdict::Same) ++tally.unchanged;
      if (comparison.verdict == Comparison::Verdict::Absent) {
        tally.absent.append(comparison.saved.key);
      }
      if (comparison.verdict == Comparison::Verdict::Failed) {
        tally.failed << Name(comparison.saved.key) + QStringLiteral(": not read, not written (") +
                            comparison.problem + QLatin1Char(')');
      }
    }
    const QList<CodeKey> actions = ActionCodesLeftAlone(comparisons);
    run.out << heading << ": " << plan.size() + actions.size() << " of " << comparisons.size()
            << " codes differ from the file\n"
            << DifferenceTable(comparisons);
    if (!actions.isEmpty()) {
      run.out << "  not written, as writing them starts data initialising or auto-tuning: "
              << CodeList(actions) << '\n';
    }
    for (const SavedCode& code : plan) run.out << WriteWarningLine(code.key.area, code.key.number);

    if (settings.dryRun) {
      QList<CodeKey> keys;
      for (const SavedCode& code : plan) keys.append(code.key);
      if (plan.isEmpty()) {
        run.out << "  nothing would be written (--dry-run)\n";
      } else {
        run.out << "  would write, in this order (--dry-run): " << CodeList(keys) << '\n';
      }
      ReportOthers(run.out, comparisons);
      allGood = allGood && plan.isEmpty() && actions.isEmpty() && tally.failed.isEmpty();
      run.out.flush();
      continue;
    }

    if (!plan.isEmpty() && !settings.force) {
      const CodeRead state = ReadAgreed(exchanger, station, kOperatingState, !settings.singleRead);
      QString refusal;
      if (state.kind != CodeRead::Kind::Value) {
        refusal = QStringLiteral(
                      "M14 (operating state) could not be read (%1), so the motor "
                      "is not known to stand")
                      .arg(ProblemOf(state));
      } else if ((state.raw & kTurningBits) != 0) {
        refusal =
            QStringLiteral("the motor runs (M14 %1)")
                .arg(FormatValue(kOperatingState.area, kOperatingState.number, state.raw).value);
      }
      if (!refusal.isEmpty()) {
        run.out << "  nothing written: " << refusal
                << "; stop it first, or give --force to write all the same\n";
        run.out.flush();
        allGood = false;
        continue;
      }
    }

    ProgressBar writeBar(run.err, run.progressBar, QStringLiteral("restore"), plan.size(),
                         run.progress);
    qint64 written = 0;
    for (const SavedCode& code : plan) {
      const QString name = Name(code.key);
      if (exchanger.Stopped()) {
        tally.failed << name + QStringLiteral(": not written, ") + exchanger.WhyStopped();
      } else {
        QElapsedTimer took;
        took.start();
        AuditRecord audited;
        audited.source = run.auditSource;
        audited.user = run.auditUser;
        audited.station = station;
        audited.area = code.key.area;
        audited.number = code.key.number;
        audited.asked = code.raw;
        for (const Comparison& comparison : comparisons) {
          if (!(comparison.saved.key == code.key) ||
              comparison.verdict != Comparison::Verdict::Differs) {
            continue;
          }
          audited.hasBefore = true;
          audited.before = comparison.inverterRaw;
        }
        const CodeLink::Outcome outcome = exchanger.Write(station, code.key, code.raw);
        const auto audit = [&](const QString& result, const QString& reason) {
          if (run.audit == nullptr) return;
          audited.time = QDateTime::currentDateTimeUtc();
          audited.result = result;
          audited.nak = IsRefusal(outcome.nak) ? outcome.nak : 0;
          audited.tookMs = took.elapsed();
          audited.reason = reason;
          run.audit->Append(audited);
        };
        if (outcome.good) {
          const CodeRead back = ReadAgreed(exchanger, station, code.key, !settings.singleRead);
          audited.hasReadBack = back.kind == CodeRead::Kind::Value;
          audited.readBack = back.raw;
          audit(QStringLiteral("written"),
                audited.hasReadBack ? QString()
                                    : QStringLiteral("not read back: ") + ProblemOf(back));
          if (back.kind == CodeRead::Kind::Value && back.raw == code.raw) {
            tally.written.append(code.key);
          } else if (back.kind == CodeRead::Kind::Value) {
            tally.failed << name + QStringLiteral(": written, but reads back %1, not %2")
                                       .arg(back.raw)
                                       .arg(code.raw);
          } else {
            tally.failed << name + QStringLiteral(": written, but not confirmed (") +
                                ProblemOf(back) + QLatin1Char(')');
          }
        } else if (IsRefusal(outcome.nak)) {
          audit(QStringLiteral("refused"), NakText(outcome.nak));
          tally.refused << name + QStringLiteral(": ") + NakText(outcome.nak);
        } else {
          audit(QStringLiteral("given up"), outcome.problem);
          tally.failed << name + QStringLiteral(": ") + outcome.problem;
        }
      }
      writeBar.Step(++written);
    }
    writeBar.Clear();
    PrintTally(run.out, tally);
    run.out.flush();
    allGood = allGood && tally.refused.isEmpty() && tally.failed.isEmpty() && actions.isEmpty();
  }
  return allGood ? kExitAllGood : kExitSomeFailed;
}

}  // namespace

CodeRead AgreedRead(const std::function<CodeRead()>& readOnce, bool twice) {
  const CodeRead first = readOnce();
  if (!twice || first.kind != CodeRead::Kind::Value) return first;
  const auto same = [](const CodeRead& a, const CodeRead& b) {
    return a.kind == b.kind && (a.kind != CodeRead::Kind::Value || a.raw == b.raw);
  };
  const CodeRead second = readOnce();
  if (second.kind == CodeRead::Kind::Failed || same(first, second)) return second;
  const CodeRead third = readOnce();
  if (third.kind == CodeRead::Kind::Failed || same(third, first) || same(third, second)) {
    return third;
  }
  const auto shown = [](const CodeRead& read) {
    return read.kind == CodeRead::Kind::Absent ? QStringLiteral("NAK 78") : HexWord(read.raw);
  };
  CodeRead disagreed;
  disagreed.problem =
      QStringLiteral("reads disagree: %1, %2, %3").arg(shown(first), shown(second), shown(third));
  return disagreed;
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

QString TimeLeft(qint64 elapsedMs, qint64 done, qint64 total) {
  if (done <= 0 || total <= 0) return QStringLiteral("?");
  const qint64 leftMs = done >= total ? 0 : elapsedMs * (total - done) / done;
  const qint64 seconds = (leftMs + 999) / 1000;
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

CodeExchanger::CodeExchanger(const DriverApi& api, ExchangeLine& line,
                             const ExchangeSettings& settings, const std::atomic<int>& stop)
    : step(api, line, settings, DriverSetup{/*blockSize=*/1, /*defaultStation=*/1, false}),
      interrupts(stop) {}

bool CodeExchanger::Stopped() const { return lineGone || interrupts.load() > 0; }

CodeExchanger::Outcome CodeExchanger::Read(qint32 station, CodeKey code, quint16* word) {
  const qint32 requestId = ++nextRequestId;
  if (!step.QueueOnceRead(station, code.area, code.number, requestId)) {
    return {false, 0, QStringLiteral("the driver did not queue the read")};
  }
  Outcome outcome = Finish(requestId);
  if (!outcome.good) return outcome;
  if (!step.ReadStored(station, code.area, code.number, word)) {
    return {false, 0, QStringLiteral("the driver gave no word")};
  }
  return outcome;
}

CodeExchanger::Outcome CodeExchanger::Write(qint32 station, CodeKey code, quint16 word) {
  const qint32 requestId = ++nextRequestId;
  if (!step.QueueWrite(station, CodeRef{code.area, code.number, 1}, {word}, requestId)) {
    return {false, 0, QStringLiteral("the driver did not queue the write")};
  }
  return Finish(requestId);
}

CodeExchanger::Outcome CodeExchanger::Finish(qint32 requestId) {
  const RequestOutcome outcome = step.RunToEnd(
      requestId, [this] { return interrupts.load() >= 2; }, kReopenAttempts, &lineGone);
  if (outcome.Good()) return {true, 0, QString()};
  return {false, outcome.nak, outcome.problem};
}

LineFields LineFieldsOf(const LineSettings& line, bool packed) {
  return LineFields{line.path, line.baud, FramingText(line),
                    packed ? QStringLiteral("packed") : QStringLiteral("ascii")};
}

int RunCommissioningWork(const CommissioningSettings& settings, const CommissioningWork& work) {
  switch (settings.action) {
    case CommissioningAction::Backup:
      return Backup(settings, work);
    case CommissioningAction::Diff:
      return Diff(settings, work);
    case CommissioningAction::Restore:
      return Restore(settings, work);
    case CommissioningAction::None:
      break;
  }
  return kExitAllGood;
}

int RunCommissioning(const CommissioningSettings& settings, const CommissioningRun& run) {
  if (settings.action == CommissioningAction::None) return kExitAllGood;
  CodeExchanger exchanger(run.api, run.line, run.exchange, run.interrupts);
  const CommissioningWork work{exchanger,
                               LineFieldsOf(run.line.Settings(), run.exchange.packed),
                               run.stations,
                               run.out,
                               run.err,
                               run.progress,
                               nullptr,
                               run.audit,
                               QStringLiteral("restore"),
                               QString(),
                               nullptr,
                               nullptr};
  return RunCommissioningWork(settings, work);
}

}  // namespace host
