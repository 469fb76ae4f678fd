/*
 * Turns a queue entry, or a reply that failed, into one line of text for the debug log.
 * DescribeFailedReply settles silence and wrong length first, so the check's fault is worded only
 * for a reply whose length was accepted, and that text ends with the whole reply in hex. The
 * functions work on their arguments alone: they keep no state and take no lock.
 */
#include "cycle/reply_log.h"

#include "frames/inverter_frame.h"

namespace cycle {
namespace {

QString Hex(const char* bytes, qint32 length) {
  return QString::fromLatin1(QByteArray(bytes, length).toHex(' '));
}

// Printable ASCII is shown with its code, anything else as the code alone: 0x41 gives 'A' (0x41),
// 0x06 gives 0x06. The position must lie within the reply, since it is not checked here.
QString CharacterAt(const char* reply, qint32 position) {
  // Where char is signed, a byte such as 0x95 would widen to 0xffffff95; going through quint8
  // keeps it at two digits.
  const quint8 byte = static_cast<quint8>(reply[position]);
  const QString hex = QStringLiteral("0x%1").arg(static_cast<uint>(byte), 2, 16, QLatin1Char('0'));
  if (byte >= 0x20 && byte < 0x7F) {
    return QStringLiteral("'%1' (%2)").arg(QString(QLatin1Char(static_cast<char>(byte))), hex);
  }
  return hex;
}

}  // namespace

// An unknown code gives an empty literal rather than null, so the result can go straight into a
// QLatin1String.
const char* NakMeaning(qint32 code) {
  switch (code) {
    case 71:
      return "check-sum error";
    case 72:
      return "parity error";
    case 73:
      return "other receive error";
    case 74:
      return "format error";
    case 75:
      return "command that does not exist";
    case 76:
      return "link priority error (the link setting does not allow this write)";
    case 77:
      return "no writing right";
    case 78:
      return "function code that does not exist";
    case 79:
      return "write refused (read-only code, or not while running)";
    case 80:
      return "data out of the writable range";
    case 81:
      return "a write while an 'A' write is still running";
  }
  return "";
}

QString DescribeRequest(const VarInfo& entry) {
  const char group = frames::GroupLetter(entry.area);
  // Two digits are a minimum width: letter M with address 9 gives M09, with address 123 M123. An
  // area without a letter is named by its numbers.
  const QString code = group != '\0'
                           ? QStringLiteral("%1%2")
                                 .arg(QLatin1Char(group))
                                 .arg(entry.address, 2, 10, QLatin1Char('0'))
                           : QStringLiteral("area %1 word %2").arg(entry.area).arg(entry.address);
  const char* what = entry.access == 0 ? "read" : entry.access == 1 ? "write" : "request";
  // The first arg() fills %1 and %2 together; each later one takes the lowest place holder left,
  // so the order of the calls must follow the numbering.
  return QStringLiteral("%1 %2 at station %3 (count %4, origin %5, request %6)")
      .arg(QLatin1String(what), code)
      .arg(entry.station)
      .arg(entry.count)
      .arg(entry.originId)
      .arg(entry.requestId);
}

QString DescribeFailedReply(const ComFrame& frame, const char* reply, qint32 length,
                            const frames::ReplyCheck& check) {
  using frames::ReplyFault;
  if (length == 0) return QStringLiteral("no reply");
  // An announced length of -1 accepts a reply of any length.
  if (frame.replyLength != -1 && frame.replyLength != length) {
    return QStringLiteral("wrong length (got %1 / want %2)").arg(length).arg(frame.replyLength);
  }
  QString text = QLatin1String(frames::FaultText(check.fault));
  switch (check.fault) {
    case ReplyFault::TooShort:
      text += QStringLiteral(" (%1 bytes)").arg(length);
      break;
    case ReplyFault::Nak:
    case ReplyFault::Refused: {
      const qint32 code = frames::NakCode(reply, length);
      // A negative code means that none could be read from the reply. A code missing from
      // NakMeaning still shows its number, with nothing after the colon.
      text += code >= 0
                  ? QStringLiteral(", error %1: %2").arg(code).arg(QLatin1String(NakMeaning(code)))
                  : QStringLiteral(", no readable error code");
      break;
    }
    case ReplyFault::NoAck: {
      text += QStringLiteral(" (%1)").arg(CharacterAt(reply, check.position));
      // Sizes are compared first, so the reply is copied into a byte array only when it can match
      // the request.
      if (frame.frame.size() == length && frame.frame == QByteArray(reply, length)) {
        text += QStringLiteral("; the bytes equal the request sent: an echo of it");
      }
      break;
    }
    case ReplyFault::CheckDigits:
    case ReplyFault::NotAck:
    case ReplyFault::NoSoh:
    case ReplyFault::NoEtx:
    case ReplyFault::BadPolarity:
    case ReplyFault::EchoStation:
    case ReplyFault::EchoCommand:
    case ReplyFault::EchoGroup:
    case ReplyFault::EchoNumber:
      // With a negative position there is no single byte to point at, and only the fault's text is
      // kept.
      if (check.position >= 0) {
        // One arg() for both: a '%' received must not be taken for a place holder.
        text += QStringLiteral(" (%1 at %2)")
                    .arg(CharacterAt(reply, check.position), QString::number(check.position));
      }
      break;
    case ReplyFault::BadDigit:
      text += QStringLiteral(" at position %1: %2")
                  .arg(QString::number(check.position), CharacterAt(reply, check.position));
      break;
    case ReplyFault::None:
    case ReplyFault::BadAccess:
      break;
  }
  // The hex is joined with +, outside any arg() call.
  return text + QStringLiteral("; reply ") + Hex(reply, length);
}

}  // namespace cycle
