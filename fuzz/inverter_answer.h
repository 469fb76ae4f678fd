// What a well-formed inverter answer to a frame is, written here from the protocol page with the
// fuzz targets' own code (never with the driver's check), so that a fault in one shows against
// the other.
#ifndef FRENIC_FUZZ_INVERTER_ANSWER_H
#define FRENIC_FUZZ_INVERTER_ANSWER_H

#include <cstdint>

#include "frenic_driver.h"

namespace fuzzing {

inline bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Two decimal digits of a station or function-code number; "--" for one outside 0..99.
inline void Digits(std::int32_t number, char* out) {
  if (number < 0 || number > 99) {
    out[0] = out[1] = '-';
    return;
  }
  out[0] = static_cast<char>('0' + number / 10);
  out[1] = static_cast<char>('0' + number % 10);
}

inline char Letter(std::int32_t area) {
  static const char kLetters[] = "FECPHAoSM";
  return area >= 0 && area < 9 ? kLetters[area] : '\0';
}

// True when `length` bytes are a well-formed answer of the inverter to `sent`: the one ACK byte
// of a packed write, or the ASCII reply frame with SOH, ACK, the request's fields, a polarity
// character, hex data digits in the words the frame names, ETX and its check digits.
inline bool IsInverterAnswer(const ComFrame& sent, const char* reply, std::int32_t length) {
  if (sent.replyLength == 1 && length == 1) return reply[0] == 0x06;
  if (sent.replyLength != -1 && sent.replyLength != length) return false;
  if (length < 8) return false;
  unsigned sum = 0;
  for (std::int32_t i = 1; i < length - 2; ++i) sum += static_cast<std::uint8_t>(reply[i]);
  static const char kUpper[] = "0123456789ABCDEF";
  if (reply[length - 2] != kUpper[(sum >> 4) & 0xF] || reply[length - 1] != kUpper[sum & 0xF]) {
    return false;
  }
  if (reply[0] != 0x01 || reply[3] != 0x06 || reply[length - 3] != 0x03) return false;
  if (length > 8 && reply[8] != ' ' && reply[8] != '-') return false;
  const std::int32_t access = sent.var.access;
  if (access != 0 && access != 1) return false;
  char fields[6];  // station digits, command, group, number digits
  bool compare = true;
  if (sent.frame.size() == 16 && sent.frame.at(0) == 0x01) {
    const int positions[6] = {1, 2, 4, 5, 6, 7};
    for (int i = 0; i < 6; ++i) fields[i] = sent.frame.at(positions[i]);
  } else if (access == 0) {
    Digits(sent.var.station, fields);
    fields[2] = 'R';
    fields[3] = Letter(sent.var.area);
    Digits(sent.var.address, fields + 4);
  } else {
    compare = false;
  }
  if (compare) {
    const int positions[6] = {1, 2, 4, 5, 6, 7};
    for (int i = 0; i < 6; ++i) {
      if (reply[positions[i]] != fields[i]) return false;
    }
  }
  if (access == 0) {
    for (std::int32_t word = 0; word < sent.dataLength / 4; ++word) {
      const std::int64_t first = static_cast<std::int64_t>(sent.dataOffset) + 4 * word;
      if (first < 0 || first + 3 >= length) continue;
      for (int digit = 0; digit < 4; ++digit) {
        if (!IsHex(reply[first + digit])) return false;
      }
    }
  }
  return true;
}

}  // namespace fuzzing

#endif  // FRENIC_FUZZ_INVERTER_ANSWER_H
