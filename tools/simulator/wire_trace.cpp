/*
 * Renders raw line bytes as readable trace text. DescribeFrame picks a decoder from the size and
 * first byte, and TraceLine joins its result to the hex dump through trace_layout. The decoders
 * report bad sums, odd digits and missing markers in the text rather than failing, so damaged
 * frames can still be traced.
 */
#include "wire_trace.h"

#include <cstdio>

#include "function_code.h"
#include "packed_frame.h"
#include "trace_layout.h"

namespace frenic_sim {

namespace {

// A space counts as unprintable, which keeps it visible: 0x41 gives "A", 0x20 gives "<20>".
std::string Printable(std::uint8_t byte) {
  if (byte > 0x20 && byte < 0x7F) return std::string(1, static_cast<char>(byte));
  char text[8];
  std::snprintf(text, sizeof text, "<%02X>", byte);
  return text;
}

// Digits is a minimum width: 5 with 2 digits gives "05", while 0x123 would keep all three.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string ControlName(std::uint8_t control) {
  switch (control) {
    case kEnq:
      return "ENQ";
    case kAck:
      return "ACK";
    case kNak:
      return "NAK";
    default:
      return "control " + Printable(control);
  }
}

// Reads fixed positions without checking the size, so the caller must pass a full 16-byte frame.
std::string DescribeStandard(ByteView frame) {
  std::string text = "st " + Printable(frame[kStationPos]) + Printable(frame[kStationPos + 1]);
  const std::uint8_t control = frame[kControlPos];
  text += " " + ControlName(control) + " " + Printable(frame[kCommandPos]) + " " +
          Printable(frame[kGroupPos]) + Printable(frame[kNumberPos]) +
          Printable(frame[kNumberPos + 1]);
  unsigned value = 0;
  // A NAK carries a two-digit hex error code where other frames have data: "4C" becomes "error 4C
  // = 76 link priority error". The raw digits are added before parsing, so they show even when
  // they aren't valid hex.
  if (control == kNak) {
    text += " error " + Printable(frame[kErrorPos]) + Printable(frame[kErrorPos + 1]);
    if (ParseHex(frame, kErrorPos, 2, &value)) {
      text += " = " + std::to_string(value);
      const std::string meaning = ErrorMeaning(static_cast<int>(value));
      if (!meaning.empty()) text += " " + meaning;
    }
  } else {
    // Only '-' is treated as a sign; any other polarity byte reads as positive and isn't shown.
    const bool negative = frame[kPolarityPos] == '-';
    text += std::string(" data ") + (negative ? "-" : "");
    for (std::size_t pos = kDataPos; pos < kDataPos + 4; ++pos) text += Printable(frame[pos]);
    if (ParseHex(frame, kDataPos, 4, &value)) {
      // Zero loses its sign here: "-0BB8" ends in "= -3000", but "-0000" ends in "= 0".
      text += " = " + std::string(negative && value != 0 ? "-" : "") + std::to_string(value);
    }
  }
  if (frame[kEtxPos] != kEtx) text += " no ETX at 13";
  if (SumDigitsMatch(frame)) return text + " sum good";
  // Shows the sum computed from the received bytes, to compare with the digits in the hex dump.
  return text + " sum BAD (want " + Hex(FrameSum(frame), 2) + ")";
}

std::string DescribePacked(ByteView frame) {
  const std::optional<PackedRequest> packed = ParsePacked(frame);
  if (!packed) return std::to_string(frame.size()) + " bytes, not a frame of this protocol";
  std::string text = packed->access == kPackedWrite ? "packed write" : "packed read";
  text += " origin " + std::to_string(packed->origin) + " tag " + std::to_string(packed->tag);
  text += " st " + std::to_string(packed->station) + " ";
  // The short name needs an area inside the letter table and an address that fits two digits, so
  // address 5 prints as the group letter and "05". Anything else, such as address 100, is spelled
  // out in numbers.
  if (packed->area < static_cast<unsigned>(kGroupCount) && packed->address < 100) {
    text += kGroupLetters[packed->area];
    text += (packed->address < 10 ? "0" : "") + std::to_string(packed->address);
  } else {
    text += "area " + std::to_string(packed->area) + " address " + std::to_string(packed->address);
  }
  text += " count " + std::to_string(packed->count);
  if (!packed->words.empty()) {
    text += " data ";
    for (std::size_t i = 0; i < packed->words.size(); ++i) {
      text += (i == 0 ? "" : ",") + std::to_string(packed->words[i]);
    }
  }
  // The check byte is tested apart from parsing, so a frame that parses is described in full even
  // if its sum is bad.
  return text + (PackedCheckMatches(frame) ? " sum good" : " sum BAD");
}

}  // namespace

std::string HexBytes(ByteView bytes) { return trace_layout::Hex(bytes.data(), bytes.size()); }

// Takes the code as a number, not as its hex digits: "47" on the line is 71 here. DescribeStandard
// leaves the meaning out when the result is empty.
std::string ErrorMeaning(int errorCode) {
  switch (errorCode) {
    case 71:
      return "check-sum error";
    case 72:
      return "parity error";
    case 73:
      return "other receive error (framing, overrun)";
    case 74:
      return "format error";
    case 75:
      return "command that does not exist";
    case 76:
      return "link priority error";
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
    default:
      return "";
  }
}

std::string DescribeFrame(ByteView bytes) {
  // Must come first, since the tests below read bytes[0].
  if (bytes.empty()) return "nothing";
  if (bytes.size() == 1 && bytes[0] == kAck) return "ACK";
  if (bytes.size() == 1 && bytes[0] == kNak) return "NAK";
  if (bytes[0] == kSoh) {
    // Guards the fixed positions read by DescribeStandard; any other length gets only its size,
    // such as "9 of 16 bytes".
    if (bytes.size() == kFrameLength) return DescribeStandard(bytes);
    return std::to_string(bytes.size()) + " of 16 bytes";
  }
  return DescribePacked(bytes);
}

std::string TraceLine(std::string_view clock, std::string_view arrow, ByteView bytes,
                      std::string_view note) {
  // Both strings built here are temporaries that last until FrameLine has returned.
  return trace_layout::FrameLine(clock, arrow, HexBytes(bytes), {DescribeFrame(bytes), note});
}

std::string TraceEvent(std::string_view clock, std::string_view text) {
  return trace_layout::EventLine(clock, text);
}

std::string WallClock() { return trace_layout::Clock(); }

}  // namespace frenic_sim
