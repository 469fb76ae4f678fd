// What --trace shows of the frames on the line: the bytes as hex and their fields decoded, and the
// host's own short account of what is wrong with a reply; and the word of a good read reply.
//
// ASCII frame, 16 bytes each way (positions from 0):
//   0 SOH | 1-2 station, decimal | 3 ENQ (request) ACK or NAK (reply) | 4 command R W A E |
//   5 group F E C P H A o S M | 6-7 number, decimal | 8 space, or '-' in a negative reply |
//   9-12 data, four hex digits (a NAK's error code at 11-12) | 13 ETX | 14-15 check sum:
//   the low 8 bits of the sum of bytes 1..13 as two upper-case hex digits
// Packed frame (host to inverter): 0 length | 1 origin | 2 access | 3 tag | 4 station |
//   5-6 area | 7-10 address | 11-12 count | 13-16 aux1 | 17-20 aux2 | write data | sum of all
//   bytes before it; big-endian fields. A packed read gets a 16-byte ASCII reply, a packed
//   write the single byte ACK 0x06.
#ifndef FRENIC_HOST_FRAME_TRACE_H
#define FRENIC_HOST_FRAME_TRACE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <array>
#include <cstddef>

namespace host {

constexpr char kSoh = 0x01;
constexpr char kEnq = 0x05;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kEtx = 0x03;
constexpr int kAsciiFrameLength = 16;
constexpr int kPackedHeaderLength = 21;  // length byte and fields, before any data and the sum

// "01 30 31 05 ..."
QString HexBytes(const QByteArray& bytes);

// The decoded fields of a request as the host sent it, ASCII or packed.
QString DescribeRequest(const QByteArray& request);

// The decoded fields of a reply to `request`, of which `expectedLength` bytes were awaited.
QString DescribeReply(const QByteArray& reply, const QByteArray& request, int expectedLength);

// What is wrong with a reply, in a few words ("no reply", "9 of 16 bytes", "check sum bad",
// "NAK 78: function code that does not exist", "answer from station 02"); empty for a reply
// that looks good.
QString ReplyProblem(const QByteArray& reply, const QByteArray& request, int expectedLength);

// True when the reply holds the request's own bytes, as a line that echoes what is sent gives
// them: the request whole or its start (SOH, the station and ENQ, which an inverter never sends)
// anywhere in the reply, or the reply beginning with the request's end (an echo cut at its front,
// the answer after it). Four bytes of the request at least, so that chance is not taken for an
// echo.
bool ReplyHoldsEcho(const QByteArray& reply, const QByteArray& request);

// True when the reply is the inverter's refusal: a whole frame with its check sum good and NAK
// at 3, or the single NAK byte that answers a packed write.
bool IsNakReply(const QByteArray& reply, int expectedLength);
// The inverter's error code of a NAK reply (a whole frame, its check sum good, NAK at 3, the code
// at 11-12), or 0 for any other reply. Any station's: the driver does not hold the station of a
// reply against it either.
int ReplyNakCode(const QByteArray& reply, int expectedLength);

// True when the reply is the inverter's refusal of this very request, as the driver judges it: a
// whole NAK frame with error 75 to 80 that echoes the request's station and code. The driver
// ends such a request at once and purges nothing; any other NAK it repeats.
bool IsFinalRefusal(const QByteArray& reply, const QByteArray& request);

// True when the check digits at 14-15 of a 16-byte frame match its bytes 1..13.
bool AsciiCheckSumGood(const QByteArray& frame);

// The data word of a 16-byte read reply, as the driver stores it from a reply it judged good: the
// four hex digits at 9-12 (upper or lower case), in two's complement when 8 holds '-' (the
// inverter sends a negative value as sign and magnitude). False, and `word` untouched, for
// anything else. Inline: it runs for every value read.
namespace frame_detail {
// The value of each byte as a hex digit, 0x10 for a byte that is none.
constexpr std::array<quint8, 256> kHexValues = [] {
  std::array<quint8, 256> values{};
  for (int i = 0; i < 256; ++i) {
    values[static_cast<std::size_t>(i)] = i >= '0' && i <= '9'   ? static_cast<quint8>(i - '0')
                                          : i >= 'A' && i <= 'F' ? static_cast<quint8>(i - 'A' + 10)
                                          : i >= 'a' && i <= 'f' ? static_cast<quint8>(i - 'a' + 10)
                                                                 : quint8{0x10};
  }
  return values;
}();
}  // namespace frame_detail

inline bool ReplyWord(const QByteArray& reply, quint16* word) {
  constexpr int kPolarityPos = 8;
  constexpr int kDataPos = 9;
  if (reply.size() != kAsciiFrameLength) return false;
  const auto* bytes = reinterpret_cast<const quint8*>(reply.constData());
  const std::array<quint8, 256>& hex = frame_detail::kHexValues;
  const quint32 d0 = hex[bytes[kDataPos]];
  const quint32 d1 = hex[bytes[kDataPos + 1]];
  const quint32 d2 = hex[bytes[kDataPos + 2]];
  const quint32 d3 = hex[bytes[kDataPos + 3]];
  if (((d0 | d1 | d2 | d3) & 0x10) != 0) return false;
  const quint32 magnitude = (d0 << 12) | (d1 << 8) | (d2 << 4) | d3;
  *word = bytes[kPolarityPos] == '-' ? static_cast<quint16>(0x10000 - magnitude)
                                     : static_cast<quint16>(magnitude);
  return true;
}

}  // namespace host

#endif  // FRENIC_HOST_FRAME_TRACE_H
