/*
 * Decodes the raw bytes of requests and replies into one-line texts, and judges whether a reply
 * answers its request. The frame tests come first, since the field readers index fixed positions
 * without checking the length themselves. WhatWasAsked brings ASCII and packed requests to one
 * form, so that ReplyProblem and IsFinalRefusal can compare a reply's characters with it directly.
 * DescribeReply builds on ReplyProblem and picks out some of its messages by their first words, so
 * the two must be changed together. No state is kept between calls.
 */
#include "codes/frame_trace.h"

#include <QtCore/QStringList>

#include "codes/function_codes.h"
#include "trace_layout.h"

namespace host {
namespace {

// Offsets into the 16-byte ASCII frame. The error code at 11 is the second half of the four-digit
// data field that starts at 9, so a frame is read as one or the other, depending on its control
// byte.
constexpr int kStationPos = 1;
constexpr int kControlPos = 3;
constexpr int kCommandPos = 4;
constexpr int kGroupPos = 5;
constexpr int kNumberPos = 6;
constexpr int kPolarityPos = 8;
constexpr int kDataPos = 9;
constexpr int kErrorPos = 11;
constexpr int kEtxPos = 13;
constexpr int kCheckPos = 14;

// The mask keeps the low four bits, so a caller may pass a whole sum without cutting it down
// first.
char UpperHexDigit(int value) { return "0123456789ABCDEF"[value & 0xF]; }

int HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

// The value of `count` hex digits from `pos`, or -1 when one is not a hex digit.
int HexField(const QByteArray& frame, int pos, int count) {
  // The caller must make sure that the frame reaches pos + count. "4E" gives 4 * 16 + 14 = 78; -1
  // cannot be mistaken for a value, as the digits are never negative.
  int value = 0;
  for (int i = 0; i < count; ++i) {
    const int digit = HexDigitValue(frame.at(pos + i));
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

QString Printable(char byte) {
  // The range starts at 0x21, so a space is shown as "<20>" and stays visible in the trace. The
  // cast to quint8 keeps a byte from 0x80 up from being printed as a negative number.
  if (byte >= 0x21 && byte <= 0x7E) return QString(QLatin1Char(byte));
  return QStringLiteral("<%1>").arg(static_cast<quint8>(byte), 2, 16, QLatin1Char('0')).toUpper();
}

// The two station digits of a frame; a byte that is not a digit as hex, "<1B>", so that neither
// a control character nor a letter is shown as a station.
QString StationText(const QByteArray& frame) {
  QString text;
  for (int pos = kStationPos; pos < kStationPos + 2; ++pos) {
    const char byte = frame.at(pos);
    text += byte >= '0' && byte <= '9'
                ? QString(QLatin1Char(byte))
                : QStringLiteral("<%1>")
                      .arg(static_cast<quint8>(byte), 2, 16, QLatin1Char('0'))
                      .toUpper();
  }
  return text;
}

QString ControlName(char byte) {
  switch (byte) {
    case kEnq:
      return QStringLiteral("ENQ");
    case kAck:
      return QStringLiteral("ACK");
    case kNak:
      return QStringLiteral("NAK");
    default:
      return QStringLiteral("control ") + Printable(byte);
  }
}

// "M09", or the two characters as they came when they are not a code.
QString AsciiCode(const QByteArray& frame) {
  const char group = frame.at(kGroupPos);
  const QString number = QString::fromLatin1(frame.mid(kNumberPos, 2));
  const qint32 area = AreaOfLetter(QLatin1Char(group));
  // Both characters are tested because toInt is more lenient: it would read "+5" as 5 and turn
  // other text into 0, which would then be shown as a real code.
  const bool isDigits = frame.at(kNumberPos) >= '0' && frame.at(kNumberPos) <= '9' &&
                        frame.at(kNumberPos + 1) >= '0' && frame.at(kNumberPos + 1) <= '9';
  // An upper-case 'O' is no group on the wire; show it as it came.
  if (area < 0 || group == 'O' || !isDigits) return Printable(group) + number;
  return CodeName(area, number.toInt());
}

// Looks at length and SOH only, so a frame with a bad check sum is still decoded and reported as
// such. It cannot overlap with a packed frame, which has at least 22 bytes.
bool IsAsciiFrame(const QByteArray& frame) {
  return frame.size() == kAsciiFrameLength && frame.at(0) == kSoh;
}

bool IsPackedFrame(const QByteArray& frame) {
  // Header plus sum is the least a frame can have, 22 bytes, which makes the fixed offsets up to
  // 20 valid for DescribePacked and WhatWasAsked.
  if (frame.size() < kPackedHeaderLength + 1) return false;
  // The length byte counts the whole frame, itself and the sum included: a frame without data
  // starts with 0x16.
  if (static_cast<quint8>(frame.at(0)) != (frame.size() & 0xFF)) return false;
  quint32 sum = 0;
  // The sum takes in the length byte but not the last byte, which holds the sum's low 8 bits.
  // Without the quint8 cast, bytes from 0x80 up could be added as negative numbers.
  for (int i = 0; i < frame.size() - 1; ++i) sum += static_cast<quint8>(frame.at(i));
  return static_cast<quint8>(frame.back()) == (sum & 0xFF);
}

// Takes at most four bytes, as earlier ones are shifted out of the 32-bit value. The bytes 01 02
// give 1 * 256 + 2 = 258.
quint32 BigEndian(const QByteArray& frame, int pos, int bytes) {
  quint32 value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<quint8>(frame.at(pos + i));
  return value;
}

// Needs 16 bytes but no SOH: DescribeReply passes any reply of that length. Faulty fields are
// shown as they came, and do not end the description.
QString DescribeAscii(const QByteArray& frame) {
  QStringList parts;
  parts << QStringLiteral("st ") + StationText(frame);
  const char control = frame.at(kControlPos);
  parts << ControlName(control);
  parts << Printable(frame.at(kCommandPos)) + QLatin1Char(' ') + AsciiCode(frame);
  if (control == kNak) {
    // The two characters are always shown; the decimal code and its meaning follow only when both
    // are hex digits. "4E" is shown as "error 4E = 78" and then the meaning, if there is one.
    const int code = HexField(frame, kErrorPos, 2);
    QString error = QStringLiteral("error ") + QString::fromLatin1(frame.mid(kErrorPos, 2));
    if (code >= 0) {
      error += QStringLiteral(" = ") + QString::number(code);
      const QString meaning = ErrorCodeMeaning(code);
      if (!meaning.isEmpty()) error += QLatin1Char(' ') + meaning;
    }
    parts << error;
  } else {
    // The sign stands apart from the digits, which hold a magnitude: '-' with "0064" is shown as
    // "data -0064 = -100".
    const bool negative = frame.at(kPolarityPos) == '-';
    const int value = HexField(frame, kDataPos, 4);
    QString data = QStringLiteral("data ") + (negative ? QStringLiteral("-") : QString()) +
                   QString::fromLatin1(frame.mid(kDataPos, 4));
    if (value >= 0) data += QStringLiteral(" = ") + QString::number(negative ? -value : value);
    parts << data;
  }
  if (frame.at(kEtxPos) != kEtx) parts << QStringLiteral("no ETX at 13");
  parts << (AsciiCheckSumGood(frame) ? QStringLiteral("sum good") : QStringLiteral("sum BAD"));
  return parts.join(QLatin1Char(' '));
}

// Call only after IsPackedFrame has accepted the frame, as nothing is checked again here.
QString DescribePacked(const QByteArray& frame) {
  const quint32 access = static_cast<quint8>(frame.at(2));
  const qint32 area = static_cast<qint32>(BigEndian(frame, 5, 2));
  const qint32 address = static_cast<qint32>(BigEndian(frame, 7, 4));
  QStringList parts;
  parts << (access == 0   ? QStringLiteral("packed read")
            : access == 1 ? QStringLiteral("packed write")
                          : QStringLiteral("packed access %1").arg(access));
  parts << QStringLiteral("origin %1").arg(static_cast<quint8>(frame.at(1)));
  parts << QStringLiteral("tag %1").arg(static_cast<quint8>(frame.at(3)));
  parts << QStringLiteral("st %1").arg(static_cast<quint8>(frame.at(4)));
  parts << CodeName(area, address);
  parts << QStringLiteral("count %1").arg(BigEndian(frame, 11, 2));
  // The casts to qint32 show the aux fields as signed: FF FF FF FF is -1.
  parts << QStringLiteral("aux %1 %2")
               .arg(static_cast<qint32>(BigEndian(frame, 13, 4)))
               .arg(static_cast<qint32>(BigEndian(frame, 17, 4)));
  // What lies between the header and the closing sum byte; empty when the frame carries no write
  // data.
  const QByteArray data = frame.mid(kPackedHeaderLength, frame.size() - kPackedHeaderLength - 1);
  if (!data.isEmpty()) {
    QStringList words;
    // Data words come low byte first, unlike the big-endian header fields: B8 0B is 0x0BB8, shown
    // as 3000. The condition keeps the second byte of each pair inside the data.
    for (int i = 0; i + 1 < data.size(); i += 2) {
      const quint16 word = static_cast<quint16>(static_cast<quint8>(data.at(i)) |
                                                (static_cast<quint8>(data.at(i + 1)) << 8));
      words << QString::number(word);
    }
    parts << QStringLiteral("data ") + words.join(QLatin1Char(','));
  }
  // No test is needed, since IsPackedFrame refuses a frame whose sum does not match.
  parts << QStringLiteral("sum good");
  return parts.join(QLatin1Char(' '));
}

// The station, group and number a request asked for, as its reply must echo them.
struct Asked {
  // Check this before using the other fields: it stays false for an unrecognised request, and for
  // a packed one whose area has no group letter.
  bool known = false;
  QByteArray station;  // two digits
  char group = '\0';
  QByteArray number;    // two digits
  char command = '\0';  // '\0' when the request does not say (packed)
};

// Gives the fields as the characters an ASCII reply would carry, whichever form the request had.
Asked WhatWasAsked(const QByteArray& request) {
  Asked asked;
  if (IsAsciiFrame(request)) {
    asked.known = true;
    asked.station = request.mid(kStationPos, 2);
    asked.command = request.at(kCommandPos);
    asked.group = request.at(kGroupPos);
    asked.number = request.mid(kNumberPos, 2);
  } else if (IsPackedFrame(request)) {
    const qint32 area = static_cast<qint32>(BigEndian(request, 5, 2));
    const qint32 address = static_cast<qint32>(BigEndian(request, 7, 4));
    asked.known = GroupLetter(area) != '\0';
    // A packed request holds the station as a binary byte, so it is turned into two decimal
    // digits: 5 becomes "05". The remainder keeps it to the two characters of the reply's field.
    asked.station =
        QByteArray::number(static_cast<quint8>(request.at(4)) % 100).rightJustified(2, '0');
    asked.group = GroupLetter(area);
    asked.number = QByteArray::number(address % 100).rightJustified(2, '0');
  }
  return asked;
}

}  // namespace

QString HexBytes(const QByteArray& bytes) {
  return QString::fromStdString(
      trace_layout::Hex(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                        static_cast<std::size_t>(bytes.size())));
}

// The sum starts at 1, leaving SOH out, and ends with ETX at 13. For a sum of 0x2A7 the digits
// must be 'A' and '7': the shift gives 0x2A, of which UpperHexDigit keeps the low half. Lower-case
// digits do not match.
bool AsciiCheckSumGood(const QByteArray& frame) {
  if (frame.size() != kAsciiFrameLength) return false;
  quint32 sum = 0;
  for (int i = 1; i < kCheckPos; ++i) sum += static_cast<quint8>(frame.at(i));
  return frame.at(kCheckPos) == UpperHexDigit(static_cast<int>(sum >> 4)) &&
         frame.at(kCheckPos + 1) == UpperHexDigit(static_cast<int>(sum));
}

QString DescribeRequest(const QByteArray& request) {
  if (IsAsciiFrame(request)) return DescribeAscii(request);
  if (IsPackedFrame(request)) return DescribePacked(request);
  return QStringLiteral("%1 bytes, not a frame of this protocol").arg(request.size());
}

QString DescribeReply(const QByteArray& reply, const QByteArray& request, int expectedLength) {
  if (reply.isEmpty()) return QStringLiteral("nothing");
  // A single byte is named here only when one was awaited; a lone byte of a longer reply falls
  // through to "1 of 16 bytes".
  if (expectedLength == 1 && reply.size() == 1) {
    if (reply.at(0) == kAck) return QStringLiteral("ACK");
    if (reply.at(0) == kNak) return QStringLiteral("NAK");
    return QStringLiteral("not ACK: ") + Printable(reply.at(0));
  }
  // Sixteen bytes are decoded even when another length was awaited, as the fields tell more than a
  // count.
  if (reply.size() == kAsciiFrameLength) {
    QString text = DescribeAscii(reply);
    // The fields show a bad sum or a NAK already; an answer that does not fit the request
    // is worth saying.
    const QString problem = ReplyProblem(reply, request, expectedLength);
    // The prefixes match the texts returned by ReplyProblem. If those are reworded, the note
    // disappears from the trace without any error.
    if (problem.startsWith(QLatin1String("answer")) ||
        problem.startsWith(QLatin1String("no ACK"))) {
      text += QStringLiteral("; ") + problem;
    }
    return text;
  }
  return QStringLiteral("%1 of %2 bytes").arg(reply.size()).arg(expectedLength);
}

bool ReplyHoldsEcho(const QByteArray& reply, const QByteArray& request) {
  constexpr int kLeastEchoBytes = 4;
  if (request.size() < kLeastEchoBytes || reply.size() < kLeastEchoBytes) return false;
  // Finds an echo that kept its start, wherever it lies, even with noise before it.
  if (reply.contains(request.left(kLeastEchoBytes))) return true;
  // Covers an echo that lost its front. If a 16-byte request loses its first two bytes, the reply
  // starts with the last 14, which matches at end = 14. Tails shorter than four bytes are not
  // tried.
  for (qsizetype end = qMin(reply.size(), request.size()); end >= kLeastEchoBytes; --end) {
    if (reply.startsWith(request.right(end))) return true;
  }
  return false;
}

bool IsNakReply(const QByteArray& reply, int expectedLength) {
  // A negative expectedLength means that the length is not known and any is accepted; ReplyNakCode
  // and ReplyProblem use the same rule.
  if (reply.isEmpty() || (expectedLength >= 0 && reply.size() != expectedLength)) return false;
  if (reply.size() == 1) return reply.at(0) == kNak;
  return reply.size() == kAsciiFrameLength && AsciiCheckSumGood(reply) &&
         reply.at(kControlPos) == kNak;
}

int ReplyNakCode(const QByteArray& reply, int expectedLength) {
  if (reply.size() != kAsciiFrameLength || (expectedLength >= 0 && expectedLength != reply.size()))
    return 0;
  if (reply.at(kControlPos) != kNak || !AsciiCheckSumGood(reply)) return 0;
  // Error digits that are not hex give -1 from HexField, reported here as 0, the same as no code.
  return qMax(HexField(reply, kErrorPos, 2), 0);
}

bool IsFinalRefusal(const QByteArray& reply, const QByteArray& request) {
  constexpr int kFirstRefusal = 75;
  constexpr int kLastRefusal = 80;
  // Besides the code, this establishes that the reply is a full 16-byte frame with a good sum. Any
  // other reply gives 0 and leaves on the next line, so the fixed positions below can be read.
  const int code = ReplyNakCode(reply, kAsciiFrameLength);
  if (code < kFirstRefusal || code > kLastRefusal) return false;
  if (reply.at(kEtxPos) != kEtx || reply.at(kPolarityPos) != ' ') return false;
  // Positions 9 and 10, the unused front half of the data field, may hold only spaces or zeros in
  // a refusal.
  for (int pos = kDataPos; pos < kErrorPos; ++pos) {
    if (reply.at(pos) != ' ' && reply.at(pos) != '0') return false;
  }
  const Asked asked = WhatWasAsked(request);
  // A packed write is answered by one byte, never by a frame.
  if (!asked.known || (asked.command == '\0' && IsPackedFrame(request) && request.at(2) != 0)) {
    return false;
  }
  // The command is compared only if the request names one; a packed read does not, so station,
  // group and number decide.
  return reply.mid(kStationPos, 2) == asked.station &&
         (asked.command == '\0' || reply.at(kCommandPos) == asked.command) &&
         reply.at(kGroupPos) == asked.group && reply.mid(kNumberPos, 2) == asked.number;
}

// The order of the tests matters: length and check sum come before any field is believed, so a
// garbled reply is not reported as a NAK or as another station's answer.
QString ReplyProblem(const QByteArray& reply, const QByteArray& request, int expectedLength) {
  if (reply.isEmpty()) return QStringLiteral("no reply");
  if (expectedLength >= 0 && reply.size() != expectedLength) {
    return QStringLiteral("%1 of %2 bytes").arg(reply.size()).arg(expectedLength);
  }
  if (reply.size() == 1) {
    if (reply.at(0) == kAck) return QString();
    return reply.at(0) == kNak ? QStringLiteral("NAK")
                               : QStringLiteral("not ACK: ") + Printable(reply.at(0));
  }
  // Reached when expectedLength is negative, or is itself neither 1 nor 16.
  if (reply.size() != kAsciiFrameLength) {
    return QStringLiteral("%1 bytes, not a reply of this protocol").arg(reply.size());
  }
  if (!AsciiCheckSumGood(reply)) return QStringLiteral("check sum bad");
  if (reply.at(kControlPos) == kNak) {
    // Length and sum have passed already, so a 0 here means that the error digits are "00" or not
    // hex.
    const int code = ReplyNakCode(reply, expectedLength);
    const QString meaning = ErrorCodeMeaning(code);
    return QStringLiteral("NAK %1").arg(code) +
           (meaning.isEmpty() ? QString() : QStringLiteral(": ") + meaning);
  }
  if (reply.at(kControlPos) != kAck) return QStringLiteral("no ACK at position 3");
  const Asked asked = WhatWasAsked(request);
  // If the request could not be read there is nothing to compare with, and a reply with a good sum
  // and ACK counts as good.
  if (asked.known) {
    // The station is tested before the code, so a reply that differs in both is reported by its
    // station.
    if (reply.mid(kStationPos, 2) != asked.station) {
      return QStringLiteral("answer from station ") + StationText(reply);
    }
    if ((asked.command != '\0' && reply.at(kCommandPos) != asked.command) ||
        reply.at(kGroupPos) != asked.group || reply.mid(kNumberPos, 2) != asked.number) {
      return QStringLiteral("answer for ") + Printable(reply.at(kCommandPos)) + QLatin1Char(' ') +
             AsciiCode(reply);
    }
  }
  return QString();
}

}  // namespace host
