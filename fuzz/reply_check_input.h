// The layout of a fuzz_reply_check input, shared by the fuzz target and the seed maker. A byte
// past the end of the input reads as 0.
//
//   r0  bits 0-1  the request: 0 raw bytes from the input, 1 a built read request, 2 a built
//                 write request, 3 a built packed read frame
//       bits 2-3  access: 0, 1, 2 or -1
//       bits 4-6  the length is the reply's size less this (0..7; never below 0)
//   r1  the announced reply length, as a signed byte
//   raw request:  r2 its size n, then n bytes
//   built ones:   r2 station (signed byte), r3 area = r3 % 11 - 1, r4 number, r5 r6 the word
//   the rest of the input is the reply
#ifndef FRENIC_FUZZ_REPLY_CHECK_INPUT_H
#define FRENIC_FUZZ_REPLY_CHECK_INPUT_H

#include <cstdint>
#include <string>

namespace fuzz_reply_check {

enum RequestKind : std::uint8_t {
  kRawRequest = 0,
  kReadRequest = 1,
  kWriteRequest = 2,
  kPackedRead = 3
};

inline std::int32_t AccessOf(std::uint8_t r0) {
  static constexpr std::int32_t kAccess[4] = {0, 1, 2, -1};
  return kAccess[(r0 >> 2) & 0x03];
}
inline std::uint32_t CutOf(std::uint8_t r0) { return (r0 >> 4) & 0x07; }
inline std::int32_t AreaOf(std::uint8_t r3) { return r3 % 11 - 1; }

constexpr std::uint8_t Flags(RequestKind kind, int accessIndex, unsigned cut) {
  return static_cast<std::uint8_t>(kind | (accessIndex << 2) | (cut << 4));
}

// A raw-request input.
inline std::string RawInput(std::uint8_t flags, std::int8_t replyLength, const std::string& request,
                            const std::string& reply) {
  std::string out;
  out.push_back(static_cast<char>(flags));
  out.push_back(static_cast<char>(replyLength));
  out.push_back(static_cast<char>(request.size()));
  return out + request + reply;
}

// A built-request input.
inline std::string BuiltInput(std::uint8_t flags, std::int8_t replyLength, std::int8_t station,
                              int area, std::uint8_t number, std::uint16_t word,
                              const std::string& reply) {
  std::string out;
  out.push_back(static_cast<char>(flags));
  out.push_back(static_cast<char>(replyLength));
  out.push_back(static_cast<char>(station));
  out.push_back(static_cast<char>(area + 1));
  out.push_back(static_cast<char>(number));
  out.push_back(static_cast<char>(word >> 8));
  out.push_back(static_cast<char>(word & 0xFF));
  return out + reply;
}

}  // namespace fuzz_reply_check

#endif  // FRENIC_FUZZ_REPLY_CHECK_INPUT_H
