#include "line_timing.h"

#include <algorithm>

namespace frenic_sim {

int BitsPerCharacter(const LineSettings& line) {
  return 1 + line.dataBits + (line.parity == 'N' ? 0 : 1) + line.stopBits;
}

std::int64_t MicrosPerCharacter(const LineSettings& line) {
  const std::int64_t bits = BitsPerCharacter(line);
  return (bits * 1000000 + line.baud / 2) / line.baud;
}

std::string DescribeLine(const LineSettings& line) {
  return std::to_string(line.baud) + " " + std::to_string(line.dataBits) + line.parity +
         std::to_string(line.stopBits);
}

std::int64_t ArrivalClock::Arrive(std::int64_t atMicros, std::size_t characters,
                                  const LineSettings& line) {
  const std::int64_t start = any ? std::max(atMicros, inAtMicros) : atMicros;
  inAtMicros = start + static_cast<std::int64_t>(characters) * MicrosPerCharacter(line);
  any = true;
  return inAtMicros;
}

LineSchedule ScheduleDelivery(const Delivery& delivery, const LineSettings& line, bool pace,
                              std::int64_t replyStartMicros) {
  LineSchedule schedule;
  const std::int64_t character = MicrosPerCharacter(line);
  std::int64_t cursor = 0;
  if (!delivery.echo.empty()) {
    // The adapter hands the host's own characters back as they go out; they are already on
    // the wire, so they are not paced again.
    schedule.chunks.push_back(TimedChunk{0, delivery.echo, true});
  }
  if (!delivery.pieces.empty()) cursor = std::max<std::int64_t>(replyStartMicros, 0);
  for (const Piece& piece : delivery.pieces) {
    cursor += static_cast<std::int64_t>(piece.gapMs) * 1000;
    if (!pace) {
      schedule.chunks.push_back(TimedChunk{cursor, piece.bytes, false});
      continue;
    }
    for (std::uint8_t byte : piece.bytes) {
      // A character is the host's once its stop bit has passed, a character's time after
      // its start.
      cursor += character;
      schedule.chunks.push_back(TimedChunk{cursor, Bytes{byte}, false});
    }
  }
  schedule.busyMicros = cursor;
  return schedule;
}

}  // namespace frenic_sim
