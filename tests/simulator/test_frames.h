// Requests and replies for the simulator's tests, made here with a check sum of the tests' own,
// so that a wrong sum in the simulator's frame code does not go unseen.
#ifndef FRENIC_TESTS_SIMULATOR_TEST_FRAMES_H
#define FRENIC_TESTS_SIMULATOR_TEST_FRAMES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace frenic_sim_test {

using Bytes = std::vector<std::uint8_t>;

// "01 31 32" -> {0x01, 0x31, 0x32}
inline Bytes FromHex(std::string_view text) {
  Bytes bytes;
  int high = -1;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  return bytes;
}

// Positions 14-15 set to the sum of positions 1..13, two upper-case hex digits.
inline void FixSum(Bytes& frame) {
  unsigned sum = 0;
  for (int pos = 1; pos <= 13; ++pos) sum += frame[pos];
  const char* digits = "0123456789ABCDEF";
  frame[14] = static_cast<std::uint8_t>(digits[(sum >> 4) & 0x0F]);
  frame[15] = static_cast<std::uint8_t>(digits[sum & 0x0F]);
}

// SOH st st ENQ cmd grp n n ' ' d d d d ETX ck ck; `code` is group letter and two digits as
// they go on the wire ("M09", "o01").
inline Bytes Request(std::string_view station, char command, std::string_view code,
                     std::string_view data = "0000") {
  Bytes frame(16, ' ');
  frame[0] = 0x01;
  frame[1] = static_cast<std::uint8_t>(station[0]);
  frame[2] = static_cast<std::uint8_t>(station[1]);
  frame[3] = 0x05;
  frame[4] = static_cast<std::uint8_t>(command);
  for (int i = 0; i < 3; ++i) frame[5 + i] = static_cast<std::uint8_t>(code[i]);
  for (int i = 0; i < 4; ++i) frame[9 + i] = static_cast<std::uint8_t>(data[i]);
  frame[13] = 0x03;
  FixSum(frame);
  return frame;
}

inline std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The error code of a NAK reply (its positions 11-12 as hex); -1 when it is not a NAK.
inline int NakCode(const Bytes& reply) {
  if (reply.size() != 16 || reply[3] != 0x15) return -1;
  return std::stoi(std::string(reply.begin() + 11, reply.begin() + 13), nullptr, 16);
}

}  // namespace frenic_sim_test

#endif  // FRENIC_TESTS_SIMULATOR_TEST_FRAMES_H
