/*
 * Loads a settings file, turns its JSON into a ParameterFile and back, and works out how its codes
 * differ from what an inverter answered. ReadParameterBytes bounds the size; ParseParameterFile
 * then goes over the bytes with Qt's parser for the grammar, DuplicateKeys for repeated keys and
 * Reader for fields and ranges, and hands over a result only when all of them pass. Compare gives
 * each pair of saved code and read a verdict, from which PlanRestore, ActionCodesLeftAlone and
 * DifferenceTable each take their part. Nothing here sends a request, and no state is kept between
 * calls.
 */
#include "commissioning/parameter_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonParseError>
#include <QtCore/QSet>
#include <QtCore/QStringList>
#include <algorithm>
#include <cctype>
#include <cmath>

#include "codes/function_codes.h"

namespace host {
namespace {

QString Key(CodeKey key) { return CodeName(key.area, key.number); }

// A text as a JSON string, quotes and escapes included.
QByteArray Quoted(const QString& text) {
  // A QJsonDocument holds a list or an object, not a bare text, so the text travels in a list of
  // one: a"b becomes ["a\"b"], and cutting the first and last byte leaves "a\"b".
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);  // without the brackets
}

// {"group": "F", "number": 3, "raw": 60, "value": "60", "unit": "Hz", "name": "..."}
QByteArray CodeLine(const SavedCode& code) {
  QByteArray line = "{\"group\": " + Quoted(QString(QLatin1Char(GroupLetter(code.key.area)))) +
                    ", \"number\": " + QByteArray::number(code.key.number) +
                    ", \"raw\": " + QByteArray::number(code.raw) +
                    ", \"value\": " + Quoted(code.value);
  // An empty unit or name is left out altogether. Reader::Text takes a missing one as good, so the
  // line still reads back.
  if (!code.unit.isEmpty()) line += ", \"unit\": " + Quoted(code.unit);
  if (!code.name.isEmpty()) line += ", \"name\": " + Quoted(code.name);
  return line + "}";
}

// "line 3, column 7" for a byte offset of `bytes`.
QString PlaceOf(const QByteArray& bytes, int offset) {
  int line = 1;
  int column = 1;
  for (int i = 0; i < offset && i < bytes.size(); ++i) {
    if (bytes.at(i) == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

// A walk over a JSON text that Qt has parsed already, for the one thing its reader hides: a key
// given twice in one object, of which it keeps the last value without a word. Places are named
// as the checks below name them ("inverters[0].codes[3]"), keys compared as decoded, so that
// "r\u0061w" is "raw". Strict: anything that is not JSON stops the walk too.
class DuplicateKeys {
 public:
  explicit DuplicateKeys(const QByteArray& text) : bytes(text) {}

  // True when no object of the text holds a key twice; else false, with the key and its place.
  bool None(QString* error) {
    at = bytes.startsWith("\xEF\xBB\xBF") ? 3 : 0;  // a byte order mark, which Qt passes over
    // The value must use up the whole text but for white space, so a second value after the first
    // fails. SkipSpace has to run before the comparison, or a final newline would count as
    // leftover text.
    const bool good = Value(nullptr, 0) && (SkipSpace(), at == bytes.size());
    // `problem` is set for a repeated key alone. For any other stop it is empty, and `at` still
    // stands where the walk gave up, which NotJson reports.
    if (!good) *error = problem.isEmpty() ? NotJson() : problem;
    return good;
  }

 private:
  // Qt refuses deeper nesting itself; this bounds the walk's own depth whatever it is given.
  static constexpr int kDeepest = 1024;

  // Where a value is: a member of its object, or an element of its list. Made into text only
  // for a message, so that a long list costs nothing.
  struct Place {
    // The places form a chain through the stack frames of the walk, each pointing at its parent
    // and at a key local to Object. They hold only while those calls run, so the text of a message
    // is made before returning.
    const Place* parent;  // null at the top
    const QString* key;   // null for an element
    qsizetype index;

    // Builds from the top down: "inverters", then "[0]", then ".codes", then "[3]" give
    // "inverters[0].codes[3]". A member directly under the top gets no dot before it.
    static QString Text(const Place* place) {
      if (place == nullptr) return QString();
      const QString above = Text(place->parent);
      if (place->key == nullptr) return above + QStringLiteral("[%1]").arg(place->index);
      return above.isEmpty() ? *place->key : above + QLatin1Char('.') + *place->key;
    }
  };

  // Looks at the first character without taking it, as each of the four walkers expects to find
  // its own opening there. Depth grows by one for each list or object entered, and a value deeper
  // than kDeepest ends the walk before the recursion can use up the stack.
  bool Value(const Place* place, int depth) {
    SkipSpace();
    if (at >= bytes.size() || depth > kDeepest) return false;
    const char first = bytes.at(at);
    if (first == '{') return Object(place, depth + 1);
    if (first == '[') return Array(place, depth + 1);
    if (first == '"') return String(nullptr);
    return Scalar();
  }

  bool Object(const Place* place, int depth) {
    ++at;  // {
    // One set for each object, so the same key in two neighbouring codes is no repeat; only a
    // second one between the same braces is.
    QSet<QString> keys;
    SkipSpace();
    // The empty object is settled here, because the loop insists on a key. That also makes a comma
    // before the closing brace fail, as String finds no quote.
    if (Take('}')) return true;
    do {
      SkipSpace();
      // Kept before String moves past the key, so that the message points at the opening quote of
      // the second one.
      const qsizetype keyAt = at;
      QString key;
      if (!String(&key)) return false;
      if (keys.contains(key)) {
        problem =
            QStringLiteral("%1: \"%2\" is given twice (%3): which value is meant cannot be told")
                .arg(place == nullptr ? QStringLiteral("the file") : Place::Text(place),
                     Shortened(key), PlaceOf(bytes, static_cast<int>(keyAt)));
        return false;
      }
      keys.insert(key);
      SkipSpace();
      if (!Take(':')) return false;
      // Borrows the address of `key`, which lives until this turn of the loop ends and so outlasts
      // the walk of the value.
      const Place member{place, &key, 0};
      if (!Value(&member, depth)) return false;
      SkipSpace();
    } while (Take(','));
    return Take('}');
  }

  bool Array(const Place* place, int depth) {
    ++at;  // [
    SkipSpace();
    if (Take(']')) return true;
    qsizetype index = 0;
    do {
      const Place element{place, nullptr, index++};
      // With nothing after a comma, as in [1,], Value sees the bracket and goes to Scalar, which
      // finds no character to take and fails.
      if (!Value(&element, depth)) return false;
      SkipSpace();
    } while (Take(','));
    return Take(']');
  }

  // A string, decoded into `text` unless it is null: runs of UTF-8 as they are, escapes as JSON
  // has them.
  bool String(QString* text) {
    // The escapes of one letter, each followed by what it stands for.
    static constexpr char kEscapes[] = "\"\"\\\\//b\bf\fn\nr\rt\t";
    if (!Take('"')) return false;
    // `run` is the start of the plain bytes not copied yet. They are copied in one piece when a
    // quote or a backslash ends them: for ab\ncd, "ab" goes in at the backslash, then the newline,
    // then "cd" at the closing quote. A byte of a longer UTF-8 character is never equal to either
    // sign, so no character is cut in two.
    qsizetype run = at;
    while (at < bytes.size()) {
      const char c = bytes.at(at);
      // Control characters must be escaped in JSON. Without the cast, bytes from 0x80 up would be
      // negative where char is signed, and every accented letter would be refused.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '"' && c != '\\') {
        ++at;
        continue;
      }
      if (text != nullptr) text->append(QString::fromUtf8(bytes.constData() + run, at - run));
      ++at;
      if (c == '"') return true;
      if (at >= bytes.size()) return false;
      const char escaped = bytes.at(at++);
      if (escaped == 'u') {
        // The length is tested first, so that the four digits are not looked for past the end. The
        // digits are tested because toUShort would give 0 for bad ones, with no sign of it here.
        if (at + 4 > bytes.size() ||
            !std::all_of(bytes.constData() + at, bytes.constData() + at + 4, IsHexDigit)) {
          return false;
        }
        // A character past 16 bits comes as the two halves of its pair, as QString holds it.
        if (text != nullptr) text->append(QChar(bytes.mid(at, 4).toUShort(nullptr, 16)));
        at += 4;
      } else {
        const char* meaning = nullptr;
        // Steps by two, so that `e` stands on the escape letters and never on a meaning; a letter
        // that is not in the table leaves `meaning` null and stops the walk.
        for (const char* e = kEscapes; *e != '\0'; e += 2) {
          if (*e == escaped) meaning = e + 1;
        }
        if (meaning == nullptr) return false;
        if (text != nullptr) text->append(QLatin1Char(*meaning));
      }
      // The next plain run begins after the escape. Left where it was, it would copy the backslash
      // and its letter into the text too.
      run = at;
    }
    return false;
  }

  // A number, true, false or null: their grammar is Qt's to check; here only where they end.
  bool Scalar() {
    // No character taken is a failure, which is how a missing value shows, as in {"a":}.
    const qsizetype start = at;
    // isalnum is undefined for negative values other than EOF, hence the cast.
    while (at < bytes.size() && (std::isalnum(static_cast<unsigned char>(bytes.at(at))) ||
                                 bytes.at(at) == '-' || bytes.at(at) == '+' || bytes.at(at) == '.'))
      ++at;
    return at > start;
  }

  static bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

  void SkipSpace() {
    while (at < bytes.size() && (bytes.at(at) == ' ' || bytes.at(at) == '\t' ||
                                 bytes.at(at) == '\n' || bytes.at(at) == '\r'))
      ++at;
  }

  // Moves on only when the next byte is `c`. Callers use it both to ask (is there a comma?) and to
  // insist (there must be a colon), and after a false `at` is still on the byte that did not fit.
  bool Take(char c) {
    if (at >= bytes.size() || bytes.at(at) != c) return false;
    ++at;
    return true;
  }

  QString NotJson() const {
    return QStringLiteral("not a JSON file (at %1)").arg(PlaceOf(bytes, static_cast<int>(at)));
  }

  // A key as the message shows it: a long one cut.
  static QString Shortened(const QString& key) {
    constexpr qsizetype kLongest = 40;
    return key.size() <= kLongest ? key : key.left(kLongest) + QStringLiteral("...");
  }

  // Borrowed, not copied: the text must outlive the walk.
  const QByteArray& bytes;
  qsizetype at = 0;
  QString problem;
};

// Checks of one file, each failure naming its place ("inverters[0].codes[3].raw").
class Reader {
 public:
  // Has a meaning only after a check returned false. The checks return at the first failure, so it
  // names the first thing wrong in the order they look.
  QString error;

  // Returns false so that a check can end with it in one statement.
  bool Fail(const QString& place, const QString& what) {
    error = place + QStringLiteral(": ") + what;
    return false;
  }

  bool Object(const QJsonValue& value, const QString& place, QJsonObject* object) {
    if (!value.isObject()) return Fail(place, QStringLiteral("an object {...} was expected"));
    *object = value.toObject();
    return true;
  }

  // Tells only whether the key is there. An explicit null passes, and is refused by the check of
  // the type that follows.
  bool Field(const QJsonObject& object, const QString& place, const char* name, QJsonValue* value) {
    const QString key = QString::fromLatin1(name);
    if (!object.contains(key)) return Fail(place, QStringLiteral("\"%1\" is missing").arg(key));
    *value = object.value(key);
    return true;
  }

  bool Integer(const QJsonObject& object, const QString& place, const char* name, qint64 low,
               qint64 high, const QString& what, qint64* result) {
    QJsonValue value;
    if (!Field(object, place, name, &value)) return false;
    const QString here = place + QLatin1Char('.') + QLatin1String(name);
    const double number = value.toDouble();
    if (!value.isDouble() || std::floor(number) != number) {
      return Fail(here, QStringLiteral("a whole number was expected, not %1").arg(Shown(value)));
    }
    // Both ends are allowed. The range is tested on the double, before the cast, because casting a
    // number too large for qint64 is undefined.
    if (number < static_cast<double>(low) || number > static_cast<double>(high)) {
      return Fail(
          here, QStringLiteral("%1 %2: give %3 to %4").arg(Shown(value), what).arg(low).arg(high));
    }
    *result = static_cast<qint64>(number);
    return true;
  }

  // A missing text is good and leaves `result` as it was; one that is there must be a string, so
  // null is refused.
  bool Text(const QJsonObject& object, const QString& place, const char* name, QString* result) {
    const QString key = QString::fromLatin1(name);
    if (!object.contains(key)) return true;  // the informative texts may be left out
    if (!object.value(key).isString()) {
      return Fail(place + QLatin1Char('.') + key, QStringLiteral("a text \"...\" was expected"));
    }
    *result = object.value(key).toString();
    return true;
  }

  // A code as the protocol writes it, "F19" or "o01", in one of the setting groups. The command
  // line is lenient about the case of a letter and a number's leading zero; a file is not, so
  // that what it says is what it meant.
  bool CodeText(const QJsonValue& value, const QString& place, CodeKey* key) {
    CodeRef code;
    QString why;
    // toString gives an empty text for other types, so the type is asked for first. A colon is
    // refused even where ParseCode accepts the text.
    if (!value.isString() || !ParseCode(value.toString(), &code, &why) ||
        value.toString().contains(QLatin1Char(':'))) {
      return Fail(place,
                  QStringLiteral("%1 is not a function code such as \"F19\"").arg(Shown(value)));
    }
    // ParseCode knows groups beyond the setting ones; the setting groups are those numbered below
    // kSettingAreas.
    if (code.area >= kSettingAreas) {
      return Fail(place,
                  QStringLiteral("%1 is not in a setting group (F E C P H A o)").arg(Shown(value)));
    }
    // Writing the parsed code out again and comparing catches every other spelling at once,
    // without a rule for each, and gives the message the right one.
    const QString written = CodeName(code.area, code.number);
    if (value.toString() != written) {
      return Fail(place, QStringLiteral("%1 is not a code as the protocol writes it: give \"%2\"")
                             .arg(Shown(value), written));
    }
    *key = {code.area, code.number};
    return true;
  }

  bool Code(const QJsonValue& value, const QString& place, SavedCode* code) {
    QJsonObject object;
    if (!Object(value, place, &object)) return false;
    QJsonValue group;
    if (!Field(object, place, "group", &group)) return false;
    const QString letter = group.toString();
    // AreaOfLetter is asked only for a text of exactly one character. Anything else, a value that
    // is not a text included, becomes -1 and fails below.
    const qint32 area = letter.size() == 1 ? AreaOfLetter(letter.at(0)) : -1;
    if (!group.isString() || area < 0 || area >= kSettingAreas) {
      return Fail(
          place + QStringLiteral(".group"),
          QStringLiteral("%1 is not a setting group: give one of F E C P H A o").arg(Shown(group)));
    }
    const QChar written = QLatin1Char(GroupLetter(area));
    // AreaOfLetter takes a letter that the protocol writes in the other case. It is refused here
    // rather than corrected, with both spellings named.
    if (letter.at(0) != written) {
      // Named with its number when it has one, as the code a person looks for.
      const QJsonValue number = object.value(QStringLiteral("number"));
      // The number has not been checked yet at this point. The default of -1 keeps a missing or
      // wrong one out of the message, where only a whole number in range is shown: "f" with 3 is
      // named f03 and F03.
      const double n = number.toDouble(-1);
      const bool named = number.isDouble() && n >= 0 && n <= kHighestNumber && std::floor(n) == n;
      const auto codeOf = [&](QChar groupLetter) {
        return named ? QStringLiteral(" (%1%2)")
                           .arg(groupLetter)
                           .arg(static_cast<int>(n), 2, 10, QLatin1Char('0'))
                     : QString();
      };
      return Fail(place + QStringLiteral(".group"),
                  QStringLiteral("%1%2 is not a group letter as the protocol writes it: the %3 "
                                 "group is written \"%3\"%4")
                      .arg(Shown(group), codeOf(letter.at(0)), written, codeOf(written)));
    }
    qint64 number = 0;
    // Both are held wider than their fields until the range is checked. Narrowed first, a raw of
    // 65536 would become 0 and pass.
    qint64 raw = 0;
    if (!Integer(object, place, "number", 0, kHighestNumber,
                 QStringLiteral("is not a number "
                                "of a function code"),
                 &number) ||
        !Integer(object, place, "raw", 0, 0xFFFF,
                 QStringLiteral("does not fit in 16 bits (the word as the inverter sent it)"),
                 &raw)) {
      return false;
    }
    code->key = {area, static_cast<qint32>(number)};
    code->raw = static_cast<quint16>(raw);
    // These texts are for people and are not compared with `raw`. Compare goes by `raw` alone, so
    // a file edited only in "value" still means the old word.
    return Text(object, place, "name", &code->name) && Text(object, place, "value", &code->value) &&
           Text(object, place, "unit", &code->unit);
  }

  bool Inverter(const QJsonValue& value, const QString& place, SavedInverter* inverter) {
    QJsonObject object;
    if (!Object(value, place, &object)) return false;
    qint64 station = 0;
    if (!Integer(object, place, "station", 1, 31, QStringLiteral("is not a station"), &station)) {
      return false;
    }
    inverter->station = static_cast<qint32>(station);
    // May be left out, and the default of SavedInverter stands then.
    if (object.contains(QStringLiteral("complete"))) {
      if (!object.value(QStringLiteral("complete")).isBool()) {
        return Fail(place + QStringLiteral(".complete"),
                    QStringLiteral("true or false was expected"));
      }
      inverter->complete = object.value(QStringLiteral("complete")).toBool();
    }
    QJsonValue codes;
    if (!Field(object, place, "codes", &codes)) return false;
    if (!codes.isArray())
      return Fail(place + QStringLiteral(".codes"), QStringLiteral("a list [...] was expected"));
    const QJsonArray list = codes.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
      const QString here = place + QStringLiteral(".codes[%1]").arg(i);
      SavedCode code;
      if (!Code(list.at(i), here, &code)) return false;
      // The same code in two entries is beyond DuplicateKeys, as each entry is an object with keys
      // of its own. The codes taken so far are searched instead: F03 at codes[0] and again at
      // codes[7] fails at codes[7] and names 0. `codes` keeps the order of the file.
      for (qsizetype j = 0; j < inverter->codes.size(); ++j) {
        if (inverter->codes.at(j).key == code.key) {
          return Fail(here, QStringLiteral("%1 is given twice (also at codes[%2]): which value "
                                           "is meant cannot be told")
                                .arg(Key(code.key))
                                .arg(j));
        }
      }
      inverter->codes.append(code);
    }
    const QJsonValue absent = object.value(QStringLiteral("absent"));
    // A missing list is undefined and passes as empty; null is not undefined and is refused as no
    // list. "failed" below follows the same rule.
    if (!absent.isUndefined()) {
      if (!absent.isArray())
        return Fail(place + QStringLiteral(".absent"), QStringLiteral("a list [...] was expected"));
      const QJsonArray names = absent.toArray();
      for (qsizetype i = 0; i < names.size(); ++i) {
        CodeKey key;
        if (!CodeText(names.at(i), place + QStringLiteral(".absent[%1]").arg(i), &key))
          return false;
        inverter->absent.append(key);
      }
    }
    const QJsonValue failed = object.value(QStringLiteral("failed"));
    if (!failed.isUndefined()) {
      if (!failed.isArray())
        return Fail(place + QStringLiteral(".failed"), QStringLiteral("a list [...] was expected"));
      const QJsonArray entries = failed.toArray();
      for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString here = place + QStringLiteral(".failed[%1]").arg(i);
        QJsonObject entry;
        QJsonValue name;
        FailedCode code;
        // The order matters: Object fills `entry` before Field looks into it, and Field fills
        // `name` before CodeText reads it. The first that fails ends the chain with its own
        // message.
        if (!Object(entries.at(i), here, &entry) || !Field(entry, here, "code", &name) ||
            !CodeText(name, here + QStringLiteral(".code"), &code.key) ||
            !Text(entry, here, "problem", &code.problem)) {
          return false;
        }
        inverter->failed.append(code);
      }
    }
    return true;
  }

  static QString Shown(const QJsonValue& value) {
    switch (value.type()) {
      case QJsonValue::String:
        return QLatin1Char('"') + value.toString() + QLatin1Char('"');
      case QJsonValue::Double:
        // 17 significant digits tell any two doubles apart, so a number refused for a tiny
        // fraction is not shown rounded to a whole one. 60 still shows as 60.
        return QString::number(value.toDouble(), 'g', 17);
      case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
      case QJsonValue::Null:
        return QStringLiteral("null");
      case QJsonValue::Array:
        return QStringLiteral("a list");
      case QJsonValue::Object:
        return QStringLiteral("an object");
      default:
        return QStringLiteral("nothing");
    }
  }
};

// The word is passed apart from `code`, so that the file's and the inverter's value of one code
// are shown in the same scale and unit. The word itself follows in four hex digits: 60 is 3C,
// padded to 0x003C.
QString Scaled(const SavedCode& code, quint16 raw) {
  const ShownValue shown = FormatValue(code.key.area, code.key.number, raw);
  QString text = shown.value;
  if (!shown.unit.isEmpty()) text += QLatin1Char(' ') + shown.unit;
  return text + QStringLiteral(" (0x%1)").arg(
                    QString::number(raw, 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

// "16 MiB" for a whole number of MiB, else "1000 bytes".
QString LimitText(qint64 limit) {
  constexpr qint64 kMiB = 1024 * 1024;
  // 16777216 divides evenly and gives "16 MiB"; 1572864, one and a half, stays in bytes. Zero
  // would divide evenly too, and is kept out to read "0 bytes".
  if (limit > 0 && limit % kMiB == 0) return QStringLiteral("%1 MiB").arg(limit / kMiB);
  return QStringLiteral("%1 bytes").arg(limit);
}

// What a file that is not a regular one is, for the message that refuses it.
QString KindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return QStringLiteral("a directory");
  if (S_ISFIFO(mode)) return QStringLiteral("a fifo (a named pipe)");
  if (S_ISCHR(mode)) return QStringLiteral("a character device");
  if (S_ISBLK(mode)) return QStringLiteral("a block device");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  return QStringLiteral("not a regular file");
}

// "... cannot be read (No such file or directory)", for the last call that failed.
QString CannotBeRead(const QString& path) {
  // Reads errno, so it must come right after the call that failed, before another one can change
  // it.
  return QStringLiteral("%1 cannot be read (%2)")
      .arg(path, QString::fromLocal8Bit(strerror(errno)));
}

// A descriptor closed when it goes.
class OpenFile {
 public:
  // Takes the descriptor over, and closes it on every way out of the function that holds it. A
  // failed open, -1, may be held and is not closed. Copying is deleted because two owners would
  // close the same number twice.
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  const int fd;
};

}  // namespace

// `bytes` is set only on success and `error` only on failure, so a caller's bytes survive a file
// that is refused. A size of exactly `limit` is accepted.
bool ReadParameterBytes(const QString& path, qint64 limit, QByteArray* bytes, QString* error) {
  // Opened without waiting, so that a fifo with no writer does not hold the run at open, and
  // looked at through the descriptor, so that what is checked is what is read.
  const OpenFile file(
      ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd < 0) {
    *error = CannotBeRead(path);
    return false;
  }
  struct stat status {};
  if (::fstat(file.fd, &status) != 0) {
    *error = CannotBeRead(path);
    return false;
  }
  // A directory can be opened for reading too, and a device may give bytes without end, so the
  // kind is settled before the first read.
  if (!S_ISREG(status.st_mode)) {
    *error = QStringLiteral(
                 "%1 is %2, not a regular file: a parameter file is read from a regular "
                 "file only; nothing was sent")
                 .arg(path, KindOfFile(status.st_mode));
    return false;
  }
  if (status.st_size > limit) {
    *error =
        QStringLiteral("%1 is %2 bytes, over the %3 a parameter file may have: nothing was sent")
            .arg(path)
            .arg(static_cast<qint64>(status.st_size))
            .arg(LimitText(limit));
    return false;
  }
  // One byte past the limit tells a file that grew since it was looked at.
  QByteArray taken;
  // Room for the extra byte as well, so a file that did not grow is taken without allocating
  // again.
  taken.reserve(static_cast<qsizetype>(status.st_size) + 1);
  char chunk[64 * 1024];
  // Takes at most limit + 1 bytes. With a limit of 1000, once 1000 are in, one more byte is asked
  // for: the end of the file there means it fits, while a byte makes 1001, ends the loop and is
  // refused below.
  while (taken.size() <= limit) {
    const qint64 wanted = std::min<qint64>(sizeof chunk, limit + 1 - taken.size());
    const ssize_t count = ::read(file.fd, chunk, static_cast<size_t>(wanted));
    // A signal interrupted the read before it gave anything; that is no failure of the file, so it
    // is tried again.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      *error = CannotBeRead(path);
      return false;
    }
    // The end of the file. One that shrank since fstat ends early and is taken as it is, for the
    // parser to judge.
    if (count == 0) break;
    taken.append(chunk, static_cast<qsizetype>(count));
  }
  if (taken.size() > limit) {
    *error = QStringLiteral(
                 "%1 grew past the %2 a parameter file may have while it was read: "
                 "nothing was sent")
                 .arg(path, LimitText(limit));
    return false;
  }
  *bytes = taken;
  return true;
}

// Name, value and unit are all derived here from the key and the word, so that the texts of a new
// entry agree with its `raw`.
SavedCode MakeSavedCode(CodeKey key, quint16 raw) {
  SavedCode code;
  code.key = key;
  code.raw = raw;
  code.name = CodeMeaning(key.area, key.number);
  const ShownValue shown = FormatValue(key.area, key.number, raw);
  code.value = shown.value;
  code.unit = shown.unit;
  return code;
}

QByteArray WriteParameterFile(const ParameterFile& file) {
  // Written by hand to keep the fields in the order people read them, one code a line.
  QByteArray text = "{\n";
  text += "  \"format\": " + QByteArray::number(file.format) + ",\n";
  text += "  \"tool\": " + Quoted(file.tool) + ",\n";
  text += "  \"written\": " + Quoted(file.written) + ",\n";
  text += "  \"line\": {\"port\": " + Quoted(file.port) +
          ", \"baud\": " + QByteArray::number(file.baud) +
          ", \"framing\": " + Quoted(file.framing) + ", \"mode\": " + Quoted(file.mode) + "},\n";
  text += "  \"reads\": " + QByteArray::number(file.reads) + ",\n";
  text += "  \"inverters\": [";
  for (qsizetype i = 0; i < file.inverters.size(); ++i) {
    const SavedInverter& inverter = file.inverters.at(i);
    // The comma goes before each entry but the first, so none is left after the last, which JSON
    // does not allow. The codes and failed entries below do the same; without entries the list
    // closes at once.
    text += i == 0 ? "\n" : ",\n";
    text += "    {\"station\": " + QByteArray::number(inverter.station) +
            ", \"complete\": " + (inverter.complete ? "true" : "false") + ",\n";
    text += "     \"codes\": [";
    for (qsizetype c = 0; c < inverter.codes.size(); ++c) {
      text += c == 0 ? "\n" : ",\n";
      text += "       " + CodeLine(inverter.codes.at(c));
    }
    text += "],\n";
    QJsonArray absent;
    for (const CodeKey& key : inverter.absent) absent.append(Key(key));
    text += "     \"absent\": " + QJsonDocument(absent).toJson(QJsonDocument::Compact) + ",\n";
    text += "     \"failed\": [";
    for (qsizetype f = 0; f < inverter.failed.size(); ++f) {
      // QJsonObject keeps its keys sorted, and "code" sorts before "problem", so these entries
      // come out in reading order without being written by hand.
      QJsonObject entry;
      entry.insert(QStringLiteral("code"), Key(inverter.failed.at(f).key));
      entry.insert(QStringLiteral("problem"), inverter.failed.at(f).problem);
      text += f == 0 ? "\n" : ",\n";
      text += "       " + QJsonDocument(entry).toJson(QJsonDocument::Compact);
    }
    text += "]}";
  }
  text += "\n  ]\n}\n";
  return text;
}

// The grammar comes first, then repeated keys, then the format, then the fields. The format goes
// before the other fields so that a file of another format is refused as that, and not for some
// field it has in a different shape.
bool ParseParameterFile(const QByteArray& bytes, ParameterFile* file, QString* error) {
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    *error = QStringLiteral("not a JSON file (%1 at %2)")
                 .arg(parseError.errorString(), PlaceOf(bytes, parseError.offset));
    return false;
  }
  if (!document.isObject()) {
    *error = QStringLiteral("the file: an object {...} was expected at the top");
    return false;
  }
  // Needs the bytes themselves: in `document` only the last value of a repeated key is left.
  if (!DuplicateKeys(bytes).None(error)) return false;
  Reader reader;
  const QJsonObject root = document.object();
  // Filled apart and copied to `file` at the very end, so that a refused file leaves the caller's
  // as it was.
  ParameterFile parsed;
  QJsonValue format;
  if (!reader.Field(root, QStringLiteral("the file"), "format", &format)) {
    *error = reader.error + QStringLiteral(" (this is not a frenic-poll backup, or it is damaged)");
    return false;
  }
  // Must be a number: the right format written as a text is refused too.
  if (!format.isDouble() || format.toDouble() != kParameterFileFormat) {
    *error = QStringLiteral(
                 "format: %1 is a format this frenic-poll does not know (it reads format %2); "
                 "use the frenic-poll that wrote the file")
                 .arg(Reader::Shown(format))
                 .arg(kParameterFileFormat);
    return false;
  }
  const QString top = QStringLiteral("the file");
  QJsonObject line;
  if (root.contains(QStringLiteral("line"))) {
    // Stays 0 when the line has no "baud". The upper bound of the check fits in 32 bits, so the
    // cast below loses nothing.
    qint64 baud = 0;
    if (!reader.Object(root.value(QStringLiteral("line")), QStringLiteral("line"), &line) ||
        !reader.Text(line, QStringLiteral("line"), "port", &parsed.port) ||
        !reader.Text(line, QStringLiteral("line"), "framing", &parsed.framing) ||
        !reader.Text(line, QStringLiteral("line"), "mode", &parsed.mode) ||
        (line.contains(QStringLiteral("baud")) &&
         !reader.Integer(line, QStringLiteral("line"), "baud", 0, 10000000,
                         QStringLiteral("is not a speed"), &baud))) {
      *error = reader.error;
      return false;
    }
    parsed.baud = static_cast<qint32>(baud);
  }
  const QJsonValue reads = root.value(QStringLiteral("reads"));
  parsed.reads = 1;  // written before each value was read twice
  if (!reads.isUndefined()) {
    // Only 1 and 2 are taken, so 1.5 and 3 are both refused and the cast below is exact.
    if (!reads.isDouble() || (reads.toDouble() != 1 && reads.toDouble() != 2)) {
      *error = QStringLiteral(
                   "reads: %1 is not a number of reads that agreed on a value: give 2, "
                   "or 1 for values read once")
                   .arg(Reader::Shown(reads));
      return false;
    }
    parsed.reads = static_cast<int>(reads.toDouble());
  }
  QJsonValue inverters;
  if (!reader.Text(root, top, "tool", &parsed.tool) ||
      !reader.Text(root, top, "written", &parsed.written) ||
      !reader.Field(root, top, "inverters", &inverters)) {
    *error = reader.error;
    return false;
  }
  // A file that parses therefore has at least one inverter, though that one may have an empty list
  // of codes.
  if (!inverters.isArray() || inverters.toArray().isEmpty()) {
    *error = QStringLiteral("inverters: a list of at least one inverter was expected");
    return false;
  }
  const QJsonArray list = inverters.toArray();
  for (qsizetype i = 0; i < list.size(); ++i) {
    SavedInverter inverter;
    if (!reader.Inverter(list.at(i), QStringLiteral("inverters[%1]").arg(i), &inverter)) {
      *error = reader.error;
      return false;
    }
    // InverterFor returns the first match, so a second entry for a station would be passed over
    // without a word.
    for (const SavedInverter& other : parsed.inverters) {
      if (other.station == inverter.station) {
        *error = QStringLiteral("inverters[%1].station: station %2 is given twice")
                     .arg(i)
                     .arg(inverter.station);
        return false;
      }
    }
    parsed.inverters.append(inverter);
  }
  *file = parsed;
  return true;
}

// The pointer leads into `file`: it holds only while that lives and its list is not changed. Null
// comes with `error` set.
const SavedInverter* InverterFor(const ParameterFile& file, qint32 station, QString* error) {
  // A file of one inverter serves whatever station is asked for: a backup of station 1 can be
  // compared with station 5. `station` is looked at only when there are several.
  if (file.inverters.size() == 1) return &file.inverters.first();
  for (const SavedInverter& inverter : file.inverters) {
    if (inverter.station == station) return &inverter;
  }
  QStringList stations;
  for (const SavedInverter& inverter : file.inverters)
    stations << QString::number(inverter.station);
  *error = QStringLiteral(
               "the file holds stations %1 but not station %2: give -a with one of them, or "
               "use a file of one inverter, which serves any station")
               .arg(stations.join(QStringLiteral(", ")))
               .arg(station);
  return nullptr;
}

// Pairs by position, so reads.at(i) must be the answer for codes.at(i). When one list is shorter,
// the codes beyond it get no comparison at all, not a failed one.
QList<Comparison> Compare(const QList<SavedCode>& codes, const QList<CodeRead>& reads) {
  QList<Comparison> result;
  for (qsizetype i = 0; i < codes.size() && i < reads.size(); ++i) {
    Comparison comparison;
    comparison.saved = codes.at(i);
    const CodeRead& read = reads.at(i);
    switch (read.kind) {
      case CodeRead::Kind::Value:
        // Set for a value only. With the other verdicts there is no word of the inverter to show,
        // so inverterRaw is to be read only for Same and Differs.
        comparison.inverterRaw = read.raw;
        comparison.verdict =
            read.raw == codes.at(i).raw ? Comparison::Verdict::Same : Comparison::Verdict::Differs;
        break;
      case CodeRead::Kind::Absent:
        comparison.verdict = Comparison::Verdict::Absent;
        break;
      case CodeRead::Kind::Failed:
        comparison.verdict = Comparison::Verdict::Failed;
        comparison.problem = read.problem;
        break;
    }
    result.append(comparison);
  }
  return result;
}

bool IsActionCode(CodeKey code) {
  // Areas count from 0 in the order F E C P H A o, so these are H03, P04 and A13, which start an
  // action when written. Renumbering the areas would quietly let them into a restore.
  return code == CodeKey{4, 3} || code == CodeKey{3, 4} || code == CodeKey{5, 13};
}

// Keeps the order of the comparisons, and so that of the file. Absent and failed codes are left
// out along with the equal ones: what the inverter holds there is not known to differ.
QList<SavedCode> PlanRestore(const QList<Comparison>& comparisons) {
  QList<SavedCode> plan;
  for (const Comparison& comparison : comparisons) {
    if (comparison.verdict == Comparison::Verdict::Differs && !IsActionCode(comparison.saved.key)) {
      plan.append(comparison.saved);
    }
  }
  return plan;
}

// The other half of PlanRestore: a code that differs lands in exactly one of the two lists, so the
// caller can name those it will not write.
QList<CodeKey> ActionCodesLeftAlone(const QList<Comparison>& comparisons) {
  QList<CodeKey> codes;
  for (const Comparison& comparison : comparisons) {
    if (comparison.verdict == Comparison::Verdict::Differs && IsActionCode(comparison.saved.key)) {
      codes.append(comparison.saved.key);
    }
  }
  return codes;
}

QString DifferenceTable(const QList<Comparison>& comparisons) {
  struct Row {
    QString code, name, file, inverter;
  };
  QList<Row> rows;
  for (const Comparison& comparison : comparisons) {
    if (comparison.verdict != Comparison::Verdict::Differs) continue;
    const SavedCode& saved = comparison.saved;
    // The name comes from the code table and not from the file, where it may be missing or edited.
    rows.append({Key(saved.key), CodeMeaning(saved.key.area, saved.key.number),
                 Scaled(saved, saved.raw), Scaled(saved, comparison.inverterRaw)});
  }
  // Returns before the heading is added, so that no difference gives an empty text and not a table
  // with a heading alone.
  if (rows.isEmpty()) return QString();
  Row header{QStringLiteral("code"), QStringLiteral("name"), QStringLiteral("file"),
             QStringLiteral("inverter")};
  // There is no width for the inverter's column: it is the last and is not padded.
  int widths[3] = {4, 4, 4};  // the headings' own
  for (const Row& row : rows) {
    widths[0] = qMax(widths[0], static_cast<int>(row.code.size()));
    widths[1] = qMax(widths[1], static_cast<int>(row.name.size()));
    widths[2] = qMax(widths[2], static_cast<int>(row.file.size()));
  }
  QString text;
  // Added after the measuring, which already starts from the lengths of the headings.
  rows.prepend(header);
  for (const Row& row : rows) {
    // Two spaces part the columns. With codes of three characters the first width stays 4, so
    // "F03" is padded to 6.
    text += row.code.leftJustified(widths[0] + 2) + row.name.leftJustified(widths[1] + 2) +
            row.file.leftJustified(widths[2] + 2) + row.inverter;
    text += QLatin1Char('\n');
  }
  return text;
}

// Joins neighbours into ranges: F00 F01 F02 F05 E01 gives "F00-F02 F05 E01". Only codes that
// follow each other in the list are joined, so the caller's order decides, and nothing is sorted
// here.
QString CodeList(const QList<CodeKey>& codes) {
  QStringList parts;
  for (qsizetype i = 0; i < codes.size();) {
    qsizetype end = i;
    // Goes on while the next code is in the same group and one number higher. A change of group
    // ends the range even if the numbers run on, as from F01 to E02.
    while (end + 1 < codes.size() && codes.at(end + 1).area == codes.at(i).area &&
           codes.at(end + 1).number == codes.at(end).number + 1) {
      ++end;
    }
    QString part = Key(codes.at(i));
    if (end > i) part += QLatin1Char('-') + Key(codes.at(end));
    parts << part;
    // `end` is at least `i`, so each turn moves on by one code or more and the loop ends.
    i = end + 1;
  }
  return parts.join(QLatin1Char(' '));
}

}  // namespace host
