// The layout of a fuzz_data_com input, shared by the fuzz target (which reads it) and the seed
// maker (which writes it). Every byte has a meaning for any value, and a byte past the end of
// the input reads as 0, so that every input is a valid one.
//
//   header, 5 bytes
//     h0  bits 0-1  ComInfo.mode: 0 ASCII, 1, 2 or -1 packed (the packed value a mode flip uses)
//         bit 2     register the one-shot completion callback
//         bit 3     ComInfo.multiStation = 1
//         bits 4-7  ComInfo.defaultStation, 0..15
//     h1  ComInfo.tag, as a signed byte
//     h2  ComInfo.retryLimit = h2 % 8 - 2 (-2..5)
//     h3  ComInfo.blockSize = h3 % 6 - 1 (-1..4)
//     h4  ComInfo.callbackContext
//
//   then up to kMaxExchanges exchanges, as long as bytes are left, each:
//     e0  bits 0-1  what to queue: 0 nothing, 1 a read-list entry, 2 a one-shot read, 3 a write
//         bit 2     reads: the other form, the read list rebuilt from one host variable instead
//                   of AddListReadVar, or a plain-append one-shot read
//         bit 3     aux1 = -1 in an entry the fuzz target makes (read-list entries, plain
//                   one-shot reads, writes through AddListWriteVar)
//         bit 4     ComInfo.tag flips its low bit before the reply (the other-tag handler)
//         bit 5     ComInfo.mode flips between 0 and the packed value before the frame is made
//         bit 6     DataCom gets a null reply
//         bit 7     DataCom gets the length e7 e8 instead of the reply's size
//     e1  area = e1 % 11 - 1 (-1..9)
//     e2  address: 0..239 as decimal text; 240..255 one of kOddAddressTexts
//     e3  station, as a signed byte
//     e4  count = e4 % 10 - 2 (-2..7)
//     e5 e6  writes: the first word, big-endian (word i is that plus i);
//            reads: originId (e5, signed) and requestId (e6) of a one-shot read
//     e7 e8  the explicit length, big-endian, as a signed 16-bit value
//     e9  writes: bits 0-1 how the write is queued (WriteForm), bits 2-3 its data (WriteData)
//     e10 reply size n; kRestOfInput takes every byte left
//     then the n reply bytes (fewer when the input ends first)
#ifndef FRENIC_FUZZ_DATA_COM_INPUT_H
#define FRENIC_FUZZ_DATA_COM_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_data_com {

constexpr std::size_t kHeaderSize = 5;
constexpr std::size_t kExchangeHeaderSize = 11;
constexpr int kMaxExchanges = 12;
constexpr std::uint8_t kRestOfInput = 0xFF;

enum Queue : std::uint8_t { kNothing = 0, kReadList = 1, kOnceRead = 2, kWrite = 3 };
constexpr std::uint8_t kQueueMask = 0x03;
constexpr std::uint8_t kOtherForm = 1u << 2;
constexpr std::uint8_t kAuxMinusOne = 1u << 3;
constexpr std::uint8_t kFlipTag = 1u << 4;
constexpr std::uint8_t kFlipMode = 1u << 5;
constexpr std::uint8_t kNullReply = 1u << 6;
constexpr std::uint8_t kExplicitLength = 1u << 7;

// How a write is queued, and the data it carries.
enum WriteForm : std::uint8_t {
  kToInverter = 0,   // SetRegisterData, writeTarget 2
  kToStoreOnly = 1,  // SetRegisterData, writeTarget 0
  kPlainAppend = 2,  // AddListWriteVar, plainAppend 1
  kReplacing = 3,    // AddListWriteVar with the replacing rule
};
enum WriteData : std::uint8_t {
  kWholeWords = 0,    // two bytes for every word of the count
  kOneByteShort = 1,  // a half pair at the end
  kNoData = 2,
  kOneWordExtra = 3,
};
constexpr std::uint8_t WriteVariant(WriteForm form, WriteData data) {
  return static_cast<std::uint8_t>(form | (data << 2));
}

constexpr std::uint8_t kCallbackFlag = 1u << 2;
constexpr std::uint8_t kMultiStationFlag = 1u << 3;

constexpr int kFirstOddAddress = 240;
inline constexpr const char* kOddAddressTexts[16] = {
    "-1",          " 7 ", "+12",  "0x10", "",   "abc", "2147483647", "2147483648",
    "-2147483648", "999", "1000", "49",   "50", "99",  "100",        "  -0"};

// The values the bytes stand for.
inline std::int32_t ModeOf(std::uint8_t h0) {
  static constexpr std::int32_t kModes[4] = {0, 1, 2, -1};
  return kModes[h0 & 0x03];
}
inline std::int32_t RetryLimitOf(std::uint8_t h2) { return h2 % 8 - 2; }
inline std::int32_t BlockSizeOf(std::uint8_t h3) { return h3 % 6 - 1; }
inline std::int32_t AreaOf(std::uint8_t e1) { return e1 % 11 - 1; }
// Small counts only: the queue limits (1024 entries) are the unit tests' part, as filling a queue
// costs a thousand times more than the other inputs.
inline std::int32_t CountOf(std::uint8_t e4) { return e4 % 10 - 2; }
inline std::string AddressTextOf(std::uint8_t e2) {
  if (e2 >= kFirstOddAddress) return kOddAddressTexts[e2 - kFirstOddAddress];
  return std::to_string(e2);
}

// The bytes that stand for the values (the seed maker's side).
constexpr std::uint8_t RetryLimitByte(int limit) { return static_cast<std::uint8_t>(limit + 2); }
constexpr std::uint8_t BlockSizeByte(int size) { return static_cast<std::uint8_t>(size + 1); }
constexpr std::uint8_t AreaByte(int area) { return static_cast<std::uint8_t>(area + 1); }
constexpr std::uint8_t CountByte(int count) { return static_cast<std::uint8_t>(count + 2); }

struct Header {
  std::uint8_t flags = 0;
  std::uint8_t tag = 0;
  std::uint8_t retry = RetryLimitByte(0);
  std::uint8_t block = BlockSizeByte(1);
  std::uint8_t context = 0;
};

struct Exchange {
  std::uint8_t op = kNothing;
  std::uint8_t area = AreaByte(0);
  std::uint8_t address = 0;
  std::uint8_t station = 1;
  std::uint8_t count = CountByte(1);
  std::uint16_t value = 0;
  std::int16_t length = 0;
  std::uint8_t write = WriteVariant(kToInverter, kWholeWords);
  std::string reply;
  bool restOfInput = false;  // the reply is the last exchange: kRestOfInput as its size
};

inline void AppendHeader(std::string& out, const Header& header) {
  out.push_back(static_cast<char>(header.flags));
  out.push_back(static_cast<char>(header.tag));
  out.push_back(static_cast<char>(header.retry));
  out.push_back(static_cast<char>(header.block));
  out.push_back(static_cast<char>(header.context));
}

// Requires: reply.size() < kRestOfInput unless restOfInput.
inline void AppendExchange(std::string& out, const Exchange& exchange) {
  out.push_back(static_cast<char>(exchange.op));
  out.push_back(static_cast<char>(exchange.area));
  out.push_back(static_cast<char>(exchange.address));
  out.push_back(static_cast<char>(exchange.station));
  out.push_back(static_cast<char>(exchange.count));
  out.push_back(static_cast<char>(exchange.value >> 8));
  out.push_back(static_cast<char>(exchange.value & 0xFF));
  const auto length = static_cast<std::uint16_t>(exchange.length);
  out.push_back(static_cast<char>(length >> 8));
  out.push_back(static_cast<char>(length & 0xFF));
  out.push_back(static_cast<char>(exchange.write));
  out.push_back(static_cast<char>(
      exchange.restOfInput ? kRestOfInput : static_cast<std::uint8_t>(exchange.reply.size())));
  out += exchange.reply;
}

}  // namespace fuzz_data_com

#endif  // FRENIC_FUZZ_DATA_COM_INPUT_H
