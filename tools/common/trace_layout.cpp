/*
 * Formats trace lines from parts the caller supplies, keeping no state between calls and ending no
 * line with a newline.
 */
#include "trace_layout.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

namespace trace_layout {

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    // The high half of the byte comes first: 0x4D gives index 4, then 13, so "4D". A count of 0
    // returns an empty string, which FrameLine shows as kNothing.
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string FrameLine(std::string_view clock, std::string_view arrow, std::string_view hex,
                      std::initializer_list<std::string_view> fields) {
  std::string line;
  line.append(clock).append(" ").append(arrow).append(" ");
  line.append(hex.empty() ? kNothing : hex);
  for (std::string_view field : fields) {
    if (!field.empty()) line.append(kSeparator).append(field);
  }
  return line;
}

std::string EventLine(std::string_view clock, std::string_view text) {
  std::string line;
  line.append(clock).append(" ").append(kLineEvent).append(" ").append(text);
  return line;
}

// Local wall-clock time, so it can jump when the system clock or the daylight saving offset
// changes. Microseconds are cut, not rounded: 204999 prints as .204.
std::string Clock() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_usec / 1000));
  return text;
}

}  // namespace trace_layout
