// The line's framing and what it means for time: a character is 1 start bit, the data bits,
// a parity bit unless parity is none, and the stop bits. At 9600 bit/s with 8E1 that is 11
// bits, 1.146 ms a character, 18.3 ms for a 16-byte reply.
//
// A paced line, as a pseudo-terminal emulates it: the host's request arrives in one piece, but
// counts as in only when its characters would have come one after another at the line's
// speed; the inverter starts its reply a turnaround after that, and sends it a character at a
// time:
//
//   host writes  |<-- request wire time -->|<- turnaround ->|<-- reply wire time -->|
//   the line      request characters in      quiet           reply characters out
#ifndef FRENIC_SIMULATOR_LINE_TIMING_H
#define FRENIC_SIMULATOR_LINE_TIMING_H

#include <cstdint>
#include <string>
#include <vector>

#include "ascii_frame.h"
#include "fault_plan.h"

namespace frenic_sim {

struct LineSettings {
  int baud = 9600;
  int dataBits = 8;   // 7 or 8
  char parity = 'E';  // 'N', 'E' or 'O'
  int stopBits = 1;   // 1 or 2
};

int BitsPerCharacter(const LineSettings& line);
std::int64_t MicrosPerCharacter(const LineSettings& line);  // rounded to the nearest
std::string DescribeLine(const LineSettings& line);         // "9600 8E1"

// The time from a request's last character to the first of its reply, unless set.
constexpr std::int64_t kDefaultTurnaroundMicros = 1000;

// When the characters that reach an emulated line arrive in full: each takes a character's
// time, after those before it. Bytes given at `atMicros` (any clock) start then, or when the
// ones before them are in, whichever is later.
class ArrivalClock {
 public:
  // Returns the time the last of `characters` is in.
  std::int64_t Arrive(std::int64_t atMicros, std::size_t characters, const LineSettings& line);

 private:
  std::int64_t inAtMicros = 0;
  bool any = false;
};

struct TimedChunk {
  std::int64_t offsetMicros = 0;  // after the request was taken in; paced: when it is whole
  Bytes bytes;
  bool echo = false;
};

struct LineSchedule {
  std::vector<TimedChunk> chunks;  // in time order
  std::int64_t busyMicros = 0;     // when the last character has left
};

// When each byte of a delivery goes out: the echo at once, the reply's pieces from
// `replyStartMicros` on, after their gaps; paced, one character at a time at the line's speed,
// otherwise each piece whole.
LineSchedule ScheduleDelivery(const Delivery& delivery, const LineSettings& line, bool pace,
                              std::int64_t replyStartMicros = 0);

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_LINE_TIMING_H
