#include "output/poll_report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QtCore/QDateTime>
#include <QtCore/QFileDevice>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTime>
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
#include <QtCore/QTextCodec>
#endif
#include <algorithm>
#include <atomic>
#include <string>

#include "codes/code_catalogue.h"
#include "codes/frame_trace.h"
#include "codes/function_codes.h"
#include "codes/hot_path.h"
#include "codes/json_writer.h"
#include "trace_layout.h"

namespace host {
namespace {

constexpr qint64 kTableRedrawMs = 250;
constexpr int kRecentMessages = 8;
constexpr int kCodeColumns = 29;    // code and meaning
constexpr int kStationColumn = 15;  // a station's value and unit
constexpr int kWorstColumn = 8;     // a code's age at its worst, of its stations

std::atomic<bool> windowChanged{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

QString RawText(quint16 raw) {
  return QStringLiteral("0x") + QStringLiteral("%1").arg(raw, 4, 16, QLatin1Char('0')).toUpper();
}

QString EventName(EventKind kind) {
  switch (kind) {
    case EventKind::Value:
      return QStringLiteral("value");
    case EventKind::Repeat:
      return QStringLiteral("repeat");
    case EventKind::GiveUp:
      return QStringLiteral("give_up");
    case EventKind::WriteDone:
      return QStringLiteral("write_done");
    case EventKind::WriteFailed:
      return QStringLiteral("write_failed");
    case EventKind::OnceValue:
      return QStringLiteral("once_value");
    case EventKind::OnceFailed:
      return QStringLiteral("once_failed");
    case EventKind::PortLost:
      return QStringLiteral("port_lost");
    case EventKind::PortReopened:
      return QStringLiteral("port_reopened");
    case EventKind::EchoMismatch:
      return QStringLiteral("echo_mismatch");
    case EventKind::StationAway:
      return QStringLiteral("station_away");
    case EventKind::StationBack:
      return QStringLiteral("station_back");
    case EventKind::Note:
    case EventKind::Warning:  // told on stderr, never recorded
      return QStringLiteral("note");
  }
  return QStringLiteral("note");
}

QString WordsText(const QList<quint16>& words) {
  QStringList parts;
  for (quint16 word : words) parts << QString::number(word);
  return parts.join(QLatin1Char(','));
}

QString CsvField(const QString& text) {
  // RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
  if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
      !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) {
    return text;
  }
  QString quoted = text;
  quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// What a failed write tells of the inverter. Only a NAK says it was not carried out; a reply
// lost or spoilt on the way back leaves it unknown, and the inverter may well have applied it.
QString WriteVerdict(const Event& event) {
  switch (event.writeOutcome) {
    case WriteOutcome::Refused:
      return QStringLiteral(" refused by the inverter");
    case WriteOutcome::Dropped:
      return QStringLiteral(" not sent");
    case WriteOutcome::Superseded:
      return QStringLiteral(" superseded");
    case WriteOutcome::Busy:
      return QStringLiteral(" not queued");
    case WriteOutcome::Expired:
      return QStringLiteral(" expired");
    case WriteOutcome::NotConfirmed:
      if (event.status >= 0) return QString();  // the reason says so, with the code
      break;
    case WriteOutcome::Written:
    case WriteOutcome::GivenUp:
      break;
  }
  if (event.status >= 0) {
    return QStringLiteral(" not confirmed (the inverter may have applied it; read it back)");
  }
  return QStringLiteral(" not confirmed");
}

QString Padded(const QString& text, int width) {
  return text.leftJustified(width, QLatin1Char(' '), true);
}

// Whether the stream writes UTF-8, so that UTF-8 bytes may go to its device as they are.
bool WritesUtf8(QTextStream& stream) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
  return stream.encoding() == QStringConverter::Utf8 && !stream.generateByteOrderMark();
#else
  return stream.codec() != nullptr && stream.codec()->mibEnum() == 106 &&
         !stream.generateByteOrderMark();
#endif
}

// "hh:mm:ss.zzz" of a local time, as QTime::toString writes it.
void AppendClock(QByteArray& out, qint64 localMs) {
  const qint64 inDay = ((localMs % 86400000) + 86400000) % 86400000;
  char text[12];
  const int fields[] = {static_cast<int>(inDay / 3600000), static_cast<int>(inDay / 60000 % 60),
                        static_cast<int>(inDay / 1000 % 60)};
  for (int i = 0; i < 3; ++i) {
    text[3 * i] = static_cast<char>('0' + fields[i] / 10);
    text[3 * i + 1] = static_cast<char>('0' + fields[i] % 10);
    text[3 * i + 2] = i < 2 ? ':' : '.';
  }
  const int millis = static_cast<int>(inDay % 1000);
  text[9] = static_cast<char>('0' + millis / 100);
  text[10] = static_cast<char>('0' + millis / 10 % 10);
  text[11] = static_cast<char>('0' + millis % 10);
  out.append(text, sizeof text);
}

// `text` to the stream; with a priority (not -1) each of its lines starts with it, as the
// journal's stream takes a line's priority.
void Print(QTextStream& stream, int priority, const QString& text) {
  if (priority < 0) {
    stream << text;
  } else {
    const QString mark = QStringLiteral("<%1>").arg(priority);
    qsizetype start = 0;
    while (start < text.size()) {
      qsizetype end = text.indexOf(QLatin1Char('\n'), start);
      end = end < 0 ? text.size() : end + 1;
      stream << mark << text.mid(start, end - start);
      start = end;
    }
  }
  stream.flush();
}

// The summary, one entry of the journal with all its lines.
void TellSummary(QTextStream& stream, LogOutput* journal, const QString& text) {
  LogLine entry;
  entry.message = text;
  if (entry.message.endsWith(QLatin1Char('\n'))) entry.message.chop(1);
  Tell(stream, journal, entry, text);
}

}  // namespace

void NoteWindowChanged() { windowChanged.store(true); }

void Tell(QTextStream& stream, LogOutput* journal, const LogLine& entry, const QString& text) {
  if (journal != nullptr && journal->Write(entry)) return;
  Print(stream, journal != nullptr ? entry.priority : -1, text);
}

bool PlainOutputAsked(const QString& term, bool noColorSet) {
  return term == QLatin1String("dumb") || noColorSet;
}

bool LocaleIsUtf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty()) continue;
    return value.contains(QLatin1String("UTF-8"), Qt::CaseInsensitive) ||
           value.contains(QLatin1String("utf8"), Qt::CaseInsensitive);
  }
  return false;
}

QString Sparkline(const QList<double>& history, bool unicode) {
  static const QString kBlocks = QStringLiteral("\u2581\u2582\u2583\u2584\u2585\u2586\u2587\u2588");
  static const QString kAscii = QStringLiteral("_.-~=+*#");
  const QString& steps = unicode ? kBlocks : kAscii;
  if (history.isEmpty()) return QString();
  const auto [low, high] = std::minmax_element(history.begin(), history.end());
  QString line;
  for (double value : history) {
    // A flat history sits in the middle, so that a later step up or down shows.
    const int level =
        *high > *low ? static_cast<int>((value - *low) / (*high - *low) * (steps.size() - 1) + 0.5)
                     : static_cast<int>(steps.size() / 2);
    line += steps.at(level);
  }
  return line;
}

QString WallClock() { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")); }

QString IsoTime(const QDateTime& at) {
  QDateTime local = at;
  local.setOffsetFromUtc(at.offsetFromUtc());  // written with its offset: +01:00
  return local.toString(Qt::ISODateWithMs);
}

QString WordText(qint32 area, qint32 number, quint16 raw) {
  const ShownValue shown = FormatValue(area, number, raw);
  QString text = shown.value;
  if (!shown.unit.isEmpty()) text += QLatin1Char(' ') + shown.unit;
  return text + QStringLiteral(" (") + RawText(raw) + QLatin1Char(')');
}

QString AgeText(qint64 ageMs) {
  if (ageMs < 0) return QStringLiteral("-");
  return QStringLiteral("%1 s").arg(static_cast<double>(ageMs) / 1000.0, 0, 'f', 1);
}

PollReport::PollReport(OutputFormat requested, bool withTrace, bool terminal, QTextStream& output,
                       QTextStream& errors)
    : format(requested), trace(withTrace), out(output), err(errors) {
  if (format == OutputFormat::Automatic) {
    format = terminal ? OutputFormat::Table : OutputFormat::Lines;
  }
  // The frames scroll; a table redrawn in place would overwrite them.
  if (format == OutputFormat::Table && trace) format = OutputFormat::Lines;
  if (format == OutputFormat::Table) {
    ReadWindow();
    unicode = LocaleIsUtf8();
  }
}

void PollReport::ReadWindow() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    width = size.ws_col;
    height = size.ws_row;
  }
}

void PollReport::SetWindow(int rows, int columns) {
  height = rows;
  width = columns;
}

void PollReport::Start(const QString& text) {
  headline = text;
  if (format == OutputFormat::Csv) {
    out << "time,elapsed_s,event,station,code,raw,value,unit,status,detail\r\n";
    out.flush();
    LogLine entry;
    entry.message = text;
    Tell(err, errLog, entry, text + QLatin1Char('\n'));
  } else if (format == OutputFormat::Json) {
    QJsonObject object;
    object.insert(QStringLiteral("event"), QStringLiteral("start"));
    object.insert(QStringLiteral("time"), IsoTime(QDateTime::currentDateTime()));
    object.insert(QStringLiteral("detail"), text);
    out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
    out.flush();
  } else if (format != OutputFormat::Table) {
    Line(text);  // the table shows it as its first line
  }
}

void PollReport::Warn(const QString& text, LogLine about) {
  if (format == OutputFormat::Table && drawnLines > 0) {
    // A line on the terminal under the live table would throw its redrawing out: shown in the
    // table now, and on stderr below it at the end (or at once in the journal, off the screen).
    recent << WallClock() + QStringLiteral("  ") + text;
    while (recent.size() > kRecentMessages) recent.removeFirst();
    if (errLog == nullptr) {
      heldWarnings << text;
      return;
    }
  }
  // An error is marked as one in the journal; the rest of stderr is a warning there.
  about.priority = text.startsWith(QLatin1String("error")) ? kLogError : kLogWarning;
  about.message = text;
  Tell(err, errLog, about, QStringLiteral("frenic-poll: ") + text + QLatin1Char('\n'));
}

void PollReport::Line(const QString& text) {
  LogLine entry;
  entry.message = text;
  Tell(out, outLog, entry, text + QLatin1Char('\n'));
}

void PollReport::EventLine(const Event& event) {
  const QString text = EventText(event);
  // The journal stamps each entry with its time.
  if (outLog != nullptr && outLog->Write(LogLineAbout(event, kLogInfo, text))) return;
  Print(out, outLog != nullptr ? kLogInfo : -1,
        WallClock() + QStringLiteral("  ") + text + QLatin1Char('\n'));
}

void PollReport::WriteOut(const QByteArray& bytes) {
  QIODevice* device = out.device();
  if (device == nullptr || !WritesUtf8(out)) {
    out << QString::fromUtf8(bytes);
    out.flush();
    return;
  }
  // Past the stream, as it would write them: after what it holds, and flushed as it flushes.
  out.flush();
  device->write(bytes);
  if (auto* file = qobject_cast<QFileDevice*>(device)) file->flush();
}

qint64 PollReport::NowMs(int* offsetSeconds) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // The zone's offset changes on a whole minute (summer time): asked of Qt once a minute.
  if (now / 60000 != offsetMinute) {
    offsetMinute = now / 60000;
    localOffset = QDateTime::fromMSecsSinceEpoch(now).offsetFromUtc();
  }
  *offsetSeconds = localOffset;
  return now;
}

const PollReport::CodeTexts& PollReport::TextsOf(qint32 station, qint32 area, qint32 number) {
  const quint64 key = (static_cast<quint64>(static_cast<quint32>(station)) << 32) |
                      (static_cast<quint64>(area & 0xFFFF) << 16) |
                      static_cast<quint64>(number & 0xFFFF);
  auto found = codeTexts.constFind(key);
  if (found != codeTexts.constEnd()) return found.value();
  CodeTexts texts;
  const CodeInfo* code = FindCode(area, number);
  texts.number = code != nullptr && code->kind == CodeKind::Number;
  if (texts.number) {
    texts.isSigned = code->isSigned;
    texts.multiplier = code->multiplier;
    texts.decimals = code->decimals;
    if (!code->unit.isEmpty()) {
      AppendJsonString(texts.jsonUnit, code->unit);
      texts.lineUnit = ' ' + code->unit.toUtf8();
    }
  }
  const QString name = CodeName(area, number);
  AppendJsonString(texts.jsonCode, name);
  // As EventText names a value.
  QString named =
      showStations && station > 0 ? QString::number(station) + QLatin1Char(':') + name : name;
  const QString meaning = CodeMeaning(area, number);
  if (!meaning.isEmpty()) named += QLatin1Char(' ') + meaning;
  texts.lineNamed = (QStringLiteral("  ") + named + QStringLiteral(" = ")).toUtf8();
  return codeTexts.insert(key, texts).value();
}

HOST_HOT void PollReport::ValueLine(const Event& event) {
  const CodeTexts& texts = TextsOf(event.station, event.area, event.number);
  if (!texts.number || outLog != nullptr) {
    EventLine(event);
    return;
  }
  ReuseBuffer(written);
  int offset = 0;
  const qint64 now = NowMs(&offset);
  AppendClock(written, now + static_cast<qint64>(offset) * 1000);
  written += texts.lineNamed;
  const qint64 word =
      texts.isSigned ? static_cast<qint64>(static_cast<qint16>(event.raw)) : event.raw;
  AppendJsonFixed(written, word, texts.multiplier, texts.decimals);  // as the host shows it
  written += texts.lineUnit;
  static constexpr char kHex[] = "0123456789ABCDEF";
  const char raw[] = {' ',
                      '(',
                      '0',
                      'x',
                      kHex[(event.raw >> 12) & 0xF],
                      kHex[(event.raw >> 8) & 0xF],
                      kHex[(event.raw >> 4) & 0xF],
                      kHex[event.raw & 0xF],
                      ')',
                      '\n'};
  written.append(raw, sizeof raw);
  WriteOut(written);
}

QString PollReport::EventText(const Event& event) const {
  QString code = event.area >= 0 ? CodeName(event.area, event.number) : QString();
  if (showStations && event.station > 0 && !code.isEmpty()) {
    code = QString::number(event.station) + QLatin1Char(':') + code;
  }
  const QString meaning = event.area >= 0 ? CodeMeaning(event.area, event.number) : QString();
  const QString named = meaning.isEmpty() ? code : code + QLatin1Char(' ') + meaning;
  const QString status =
      event.status >= 0
          ? QStringLiteral("status %1 %2").arg(event.status).arg(StatusMeaning(event.status))
          : QString();
  const QString because = event.detail.isEmpty() ? QString() : QStringLiteral("; ") + event.detail;
  switch (event.kind) {
    case EventKind::Value:
      return named + QStringLiteral(" = ") + WordText(event.area, event.number, event.raw);
    case EventKind::Repeat:
      return code + QStringLiteral(" repeating") + because;
    case EventKind::GiveUp:
      return code + QStringLiteral(" given up: ") + status + because;
    case EventKind::WriteDone:
      return code + QStringLiteral(" <- ") + WordsText(event.words) + QStringLiteral(" written") +
             (event.hasReadBack ? QStringLiteral(", reads back ") +
                                      WordText(event.area, event.number, event.readBack)
                                : QString()) +
             (event.tookMs >= 0 ? QStringLiteral(" (%1 ms)").arg(event.tookMs) : QString()) +
             because;
    case EventKind::WriteFailed:
      return code + QStringLiteral(" <- ") + WordsText(event.words) + WriteVerdict(event) +
             (event.status >= 0 ? QStringLiteral(": ") + status : QString()) + because;
    case EventKind::OnceValue:
      return named + QStringLiteral(" (once) = ") + WordText(event.area, event.number, event.raw);
    case EventKind::OnceFailed:
      return code + QStringLiteral(" (once) NOT read") + because;
    case EventKind::PortLost:
      return QStringLiteral("port lost: ") + event.detail + QStringLiteral("; reopening it");
    case EventKind::PortReopened:
      return QStringLiteral("port reopened: ") + event.detail;
    case EventKind::EchoMismatch:
      return QStringLiteral("echo differs from the request") + because;
    case EventKind::StationAway:
    case EventKind::StationBack:
    case EventKind::Note:
    case EventKind::Warning:
      return event.detail;
  }
  return event.detail;
}

// A CSV row's detail: for a write done, what was read back after it and the time it took first.
static QString WriteDoneDetail(const Event& event) {
  if (event.kind != EventKind::WriteDone || !event.hasReadBack) return event.detail;
  QString detail =
      QStringLiteral("reads back ") + WordText(event.area, event.number, event.readBack);
  if (event.tookMs >= 0) detail += QStringLiteral(" in %1 ms").arg(event.tookMs);
  return event.detail.isEmpty() ? detail : detail + QStringLiteral("; ") + event.detail;
}

HOST_HOT void PollReport::Record(const Event& event) {
  const bool hasCode = event.area >= 0;
  if (format == OutputFormat::Csv) {
    const QString code = hasCode ? CodeName(event.area, event.number) : QString();
    ShownValue shown;
    if (event.hasRaw) shown = FormatValue(event.area, event.number, event.raw);
    const double elapsed = static_cast<double>(event.atMs) / 1000.0;
    QString raw = event.hasRaw ? QString::number(event.raw) : WordsText(event.words);
    out << IsoTime(QDateTime::currentDateTime()) << ',' << QString::number(elapsed, 'f', 3) << ','
        << EventName(event.kind) << ','
        << (event.station > 0 ? QString::number(event.station) : QString()) << ',' << code << ','
        << CsvField(raw) << ',' << CsvField(shown.value) << ',' << CsvField(shown.unit) << ','
        << (event.status >= 0 ? QString::number(event.status) : QString()) << ','
        << CsvField(WriteDoneDetail(event)) << "\r\n";
    out.flush();
    return;
  }
  // The members in the order of their names, as QJsonObject writes them.
  ReuseBuffer(written);
  JsonWriter json(written);
  json.BeginObject();
  const CodeTexts* texts = hasCode ? &TextsOf(event.station, event.area, event.number) : nullptr;
  ShownValue shown;  // for a word shown as names, or of a code not known
  if (event.hasRaw && !(texts != nullptr && texts->number)) {
    shown = FormatValue(event.area, event.number, event.raw);
  }
  if (hasCode) {
    json.Key(QLatin1String("code"));
    json.Raw(texts->jsonCode);
  }
  if (!event.detail.isEmpty()) {
    json.Key(QLatin1String("detail"));
    json.String(event.detail);
  }
  json.Key(QLatin1String("event"));
  json.String(EventName(event.kind));
  // Numbers: the value in engineering units, and the raw word. A word shown as names (run
  // command bits, an error code) has its names as "text" and the word as its value.
  const bool numberCode = event.hasRaw && texts != nullptr && texts->number;
  bool numeric = numberCode;
  double value = 0;
  if (event.hasRaw) {
    json.Key(QLatin1String("raw"));
    json.Integer(event.raw);
    if (!numberCode) value = shown.value.toDouble(&numeric);
  }
  if (event.hasReadBack) {
    // What one read right after the write found, as a value is shown.
    const ShownValue back = FormatValue(event.area, event.number, event.readBack);
    bool backNumeric = false;
    const double backValue = back.value.toDouble(&backNumeric);
    json.Key(QLatin1String("read_back"));
    json.Double(backNumeric ? backValue : static_cast<double>(event.readBack));
    json.Key(QLatin1String("read_back_raw"));
    json.Integer(event.readBack);
    if (!backNumeric) {
      json.Key(QLatin1String("read_back_text"));
      json.String(back.value);
    }
  }
  if (event.station > 0) {
    json.Key(QLatin1String("station"));
    json.Integer(event.station);
  }
  if (event.status >= 0) {
    json.Key(QLatin1String("status"));
    json.Integer(event.status);
  }
  json.Key(QLatin1String("t"));
  json.Shortest(event.atMs, 1, 3);
  if (event.hasRaw && !numeric) {
    json.Key(QLatin1String("text"));
    json.String(shown.value);
  }
  json.Key(QLatin1String("time"));
  int offset = 0;
  const qint64 now = NowMs(&offset);
  QByteArray& time = json.ValueText();
  time += '"';
  if (!AppendIsoTime(time, now, offset)) {
    time += IsoTime(QDateTime::fromMSecsSinceEpoch(now)).toUtf8();
  }
  time += '"';
  if (event.tookMs >= 0 &&
      (event.kind == EventKind::WriteDone || event.kind == EventKind::WriteFailed)) {
    json.Key(QLatin1String("took_ms"));
    json.Integer(event.tookMs);  // a whole number of milliseconds, as a double is written
  }
  if (event.hasRaw) {
    if (numberCode && !texts->jsonUnit.isEmpty()) {
      json.Key(QLatin1String("unit"));
      json.Raw(texts->jsonUnit);
    } else if (!numberCode && !shown.unit.isEmpty()) {
      json.Key(QLatin1String("unit"));
      json.String(shown.unit);
    }
    json.Key(QLatin1String("value"));
    if (numberCode) {
      const qint64 word =
          texts->isSigned ? static_cast<qint64>(static_cast<qint16>(event.raw)) : event.raw;
      json.Shortest(word, texts->multiplier, texts->decimals);
    } else {
      json.Double(numeric ? value : static_cast<double>(event.raw));
    }
  }
  if (!event.words.isEmpty()) {
    json.Key(QLatin1String("words"));
    json.BeginArray();
    for (quint16 word : event.words) json.Integer(word);
    json.EndArray();
  }
  json.EndObject();
  written += '\n';
  WriteOut(written);
}

void PollReport::Emit(const Event& event) {
  if (event.kind == EventKind::Warning) {
    Warn(event.detail, LogLineAbout(event, kLogWarning, event.detail));
    return;
  }
  // A value shows when it changed, or at every read when asked; a one-shot read shows when its
  // group has ended (as a OnceValue), never word by word.
  if (event.kind == EventKind::Value &&
      (!event.cyclic || !(logMode == LogMode::Every || event.changed || event.answeringAgain))) {
    return;
  }
  switch (format) {
    case OutputFormat::Csv:
    case OutputFormat::Json:
      Record(event);
      return;
    case OutputFormat::Table: {
      // Values and repeats show in the rows; the rest is kept as messages under the table.
      if (event.kind == EventKind::Value || event.kind == EventKind::Repeat) return;
      recent << WallClock() + QStringLiteral("  ") + EventText(event);
      while (recent.size() > kRecentMessages) recent.removeFirst();
      return;
    }
    default:
      // One line per change: a repeat shows only in the trace and the counts.
      if (event.kind == EventKind::Repeat) return;
      if (event.kind == EventKind::Value) {
        ValueLine(event);
        return;
      }
      EventLine(event);
      return;
  }
}

void PollReport::Trace(const TraceRecord& record) {
  if (!trace) return;
  const QString sentHex = HexBytes(record.request);
  const QString sentText = DescribeRequest(record.request);
  const QString receivedHex = HexBytes(record.reply);
  const QString receivedText =
      record.reply.isEmpty() ? QStringLiteral("nothing within %1 ms").arg(record.timeoutMs)
                             : DescribeReply(record.reply, record.request, record.expectedLength);
  const double roundTripMs = static_cast<double>(record.roundTripUs) / 1000.0;
  if (format == OutputFormat::Json) {
    QJsonObject object;
    object.insert(QStringLiteral("event"), QStringLiteral("frame"));
    object.insert(QStringLiteral("time"), IsoTime(record.sentAt));
    object.insert(QStringLiteral("t"), static_cast<double>(record.atUs) / 1e6);
    object.insert(QStringLiteral("sent"), sentHex);
    object.insert(QStringLiteral("sent_decoded"), sentText);
    if (!record.echo.isEmpty()) object.insert(QStringLiteral("echo"), HexBytes(record.echo));
    object.insert(QStringLiteral("received"), receivedHex);
    object.insert(QStringLiteral("received_decoded"), receivedText);
    object.insert(QStringLiteral("complete"), record.complete);
    object.insert(QStringLiteral("round_trip_ms"), roundTripMs);
    object.insert(QStringLiteral("status"), record.status);
    out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
    out.flush();
    return;
  }
  QTextStream& stream = format == OutputFormat::Csv ? err : out;
  // The layout frenic-sim's trace has too, so that the two read side by side.
  const auto line = [](const QString& clock, std::string_view arrow, const QString& hex,
                       std::initializer_list<QString> fields) {
    std::string text = trace_layout::FrameLine(clock.toStdString(), arrow, hex.toStdString(), {});
    for (const QString& field : fields) {
      if (!field.isEmpty()) text.append(trace_layout::kSeparator).append(field.toStdString());
    }
    return QString::fromStdString(text);
  };
  stream << line(record.sentClock, trace_layout::kToInverter, sentHex, {sentText}) << '\n';
  if (!record.echo.isEmpty()) {
    stream << line(record.sentClock, trace_layout::kToHost, HexBytes(record.echo),
                   {QStringLiteral("echo"), record.echo == record.request
                                                ? QStringLiteral("matches")
                                                : QStringLiteral("DIFFERS from the request")})
           << '\n';
  }
  const QString roundTrip =
      record.complete ? QStringLiteral("%1 ms").arg(roundTripMs, 0, 'f', 1)
                      : QStringLiteral("time-out after %1 ms").arg(roundTripMs, 0, 'f', 1);
  stream
      << line(WallClock(), trace_layout::kToHost, receivedHex,
              {receivedText, roundTrip,
               QStringLiteral("status %1 %2").arg(record.status).arg(StatusMeaning(record.status))})
      << '\n';
  stream.flush();
}

QStringList PollReport::StationColumnsText(qint64 nowMs, const QList<WordRow>& rows,
                                           const QList<qint32>& stations) const {
  QStringList lines;
  QString head = Padded(QStringLiteral("code"), 5) + Padded(QStringLiteral("meaning"), 24);
  for (qint32 station : stations) {
    head += Padded(QStringLiteral("st %1").arg(station), kStationColumn);
  }
  // Where the window has room: the age at its worst of the code's stations.
  const bool worstColumn =
      width <= 0 || kCodeColumns + kStationColumn * stations.size() + kWorstColumn < width;
  if (worstColumn) head += QStringLiteral("worst");
  lines << head;
  QList<QPair<qint32, qint32>> codes;  // in the order of the first station's rows
  for (const WordRow& row : rows) {
    if (row.cyclic && !codes.contains(qMakePair(row.area, row.number))) {
      codes << qMakePair(row.area, row.number);
    }
  }
  for (const auto& [area, number] : codes) {
    QString line = Padded(CodeName(area, number), 5) + Padded(CodeMeaning(area, number), 24);
    qint64 worst = -1;
    for (const WordRow& row : rows) {
      if (row.cyclic && row.area == area && row.number == number) {
        worst = qMax(worst, WorstAge(row, nowMs));
      }
    }
    for (qint32 station : stations) {
      QString cell = QStringLiteral("-");
      for (const WordRow& row : rows) {
        if (!row.cyclic || row.station != station || row.area != area || row.number != number) {
          continue;
        }
        const bool failing = row.lastStatus > 0 && !IsGoodStatus(row.lastStatus);
        if (row.stale) {
          cell = QStringLiteral("away");
        } else if (failing && IsNoReplyStatus(row.lastStatus)) {
          cell = QStringLiteral("no answer");
        } else if (failing) {
          cell = QStringLiteral("failed %1").arg(row.lastStatus);
        } else if (row.hasValue) {
          const ShownValue shown = FormatValue(area, number, row.raw);
          cell = shown.unit.isEmpty() ? shown.value : shown.value + QLatin1Char(' ') + shown.unit;
        }
      }
      line += Padded(cell, kStationColumn - 1) + QLatin1Char(' ');
    }
    if (worstColumn) line += AgeText(worst);
    lines << line;
  }
  return lines;
}

QString PollReport::TableText(qint64 nowMs, const QList<WordRow>& rows,
                              const RunSummary& counts) const {
  QStringList lines;
  lines << headline;
  lines << QStringLiteral("%1 s  requests %2  good %3  repeated %4  given up %5")
               .arg(static_cast<double>(nowMs) / 1000.0, 0, 'f', 1)
               .arg(counts.requests)
               .arg(counts.good)
               .arg(counts.repeated)
               .arg(counts.givenUp);
  lines << QString();
  if (showStations) {
    // A column per station where the window is wide enough; else a row per station and code.
    QList<qint32> stations;
    for (const WordRow& row : rows) {
      if (row.cyclic && !stations.contains(row.station)) stations << row.station;
    }
    if (width <= 0 || kCodeColumns + kStationColumn * stations.size() < width) {
      lines << StationColumnsText(nowMs, rows, stations);
      if (!recent.isEmpty()) {
        lines << QString();
        lines << recent;
      }
      return lines.join(QLatin1Char('\n'));
    }
  }
  const QString stationHead = showStations ? Padded(QStringLiteral("st"), 4) : QString();
  lines << stationHead + Padded(QStringLiteral("code"), 5) + Padded(QStringLiteral("meaning"), 24) +
               Padded(QStringLiteral("value"), 12) + Padded(QStringLiteral("unit"), 9) +
               Padded(QStringLiteral("trend"), kTrendLength + 1) +
               Padded(QStringLiteral("raw"), 8) + Padded(QStringLiteral("age"), 8) +
               Padded(QStringLiteral("worst"), 8) + QStringLiteral("status");
  for (const WordRow& row : rows) {
    if (!row.cyclic) continue;
    ShownValue shown;
    if (row.hasValue) shown = FormatValue(row.area, row.number, row.raw);
    // The kind alone: the row tells what kind of request it was.
    const QString meaning = StatusMeaning(row.lastStatus).section(QStringLiteral(" ("), 0, 0);
    QString status = row.lastStatus < 0
                         ? QStringLiteral("-")
                         : QStringLiteral("%1 %2").arg(row.lastStatus).arg(meaning);
    if (row.stale) status = QStringLiteral("stale: station away; ") + status;
    lines << (showStations ? Padded(QString::number(row.station), 4) : QString()) +
                 Padded(CodeName(row.area, row.number), 5) +
                 Padded(CodeMeaning(row.area, row.number), 24) +
                 Padded(row.hasValue ? shown.value : QStringLiteral("-"), 12) +
                 Padded(shown.unit, 9) + Padded(Sparkline(row.history, unicode), kTrendLength + 1) +
                 Padded(row.hasValue ? RawText(row.raw) : QStringLiteral("-"), 8) +
                 Padded(AgeText(row.lastGoodMs < 0 ? -1 : nowMs - row.lastGoodMs), 8) +
                 Padded(AgeText(WorstAge(row, nowMs)), 8) + status;
  }
  if (!recent.isEmpty()) {
    lines << QString();
    lines << recent;
  }
  return lines.join(QLatin1Char('\n'));
}

HOST_HOT void PollReport::Tick(qint64 nowMs, const QList<WordRow>& rows, const RunSummary& counts,
                               bool force) {
  if (format != OutputFormat::Table) return;
  const bool resized = windowChanged.exchange(false);
  if (resized) ReadWindow();
  if (!force && !resized && lastDrawMs >= 0 && nowMs - lastDrawMs < kTableRedrawMs) return;
  lastDrawMs = nowMs;
  QStringList lines = TableText(nowMs, rows, counts).split(QLatin1Char('\n'));
  // A table taller than the window would scroll at every redraw: it is clipped to the window,
  // with a last line that says how much is left out, and the cursor's line below it.
  if (height > 2 && lines.size() > height - 1) {
    const qsizetype kept = height - 2;
    const qsizetype left = lines.size() - kept;
    lines = lines.mid(0, kept);
    lines << QStringLiteral("... %1 more").arg(left);
  }
  // A line that wraps would throw the count of lines to go back up.
  if (width > 1) {
    for (QString& line : lines) line.truncate(width - 1);
  }
  if (resized && drawnLines > 0) {
    // The old drawing has wrapped to the new width: start again at the top of the window.
    out << "\x1b[H\x1b[J";
  } else if (drawnLines > 0) {
    // Back to the table's first line, then each line rewritten and cleared to its end.
    out << "\r\x1b[" << drawnLines << 'A';
  }
  for (const QString& line : lines) out << "\r" << line << "\x1b[K\n";
  out << "\x1b[J";
  out.flush();
  drawnLines = static_cast<int>(lines.size());
}

void PollReport::Finish(const RunSummary& summary, const QList<WordRow>& rows) {
  switch (format) {
    case OutputFormat::Json:
      out << QJsonDocument(SummaryJson(summary)).toJson(QJsonDocument::Compact) << '\n';
      out.flush();
      return;
    case OutputFormat::Csv:
      TellSummary(err, errLog, SummaryText(summary));
      return;
    case OutputFormat::Table:
      Tick(summary.elapsedMs, rows, summary, /*force=*/true);
      out << '\n';
      out.flush();
      for (const QString& warning : heldWarnings) err << "frenic-poll: " << warning << '\n';
      err.flush();
      heldWarnings.clear();
      break;
    default:
      break;
  }
  TellSummary(out, outLog, SummaryText(summary));
}

}  // namespace host
