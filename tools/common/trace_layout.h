// The layout of a frame trace, as frenic-poll's --trace and frenic-sim's --trace print it, so
// that the two can be read side by side. One line per frame, the host on the left:
//
//   <time of day> <arrow> <hex bytes>  | <decoded fields>[  | <more>...]
//
//   10:41:07.204 -> 01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33  | st 12 ENQ R M09 ...
//   10:41:07.241 <- 01 31 32 06 52 4D 30 39 20 30 42 42 38 03 38 30  | st 12 ACK R M09 ...
//   10:41:09.030 -- line down: hung up on request
//
// "->" went from the host to the inverter, "<-" from the inverter to the host; "--" is about
// the line itself. Each tool decodes the frames with its own code: only the layout is shared.
#ifndef FRENIC_TOOLS_TRACE_LAYOUT_H
#define FRENIC_TOOLS_TRACE_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace trace_layout {

constexpr std::string_view kToInverter = "->";
constexpr std::string_view kToHost = "<-";
constexpr std::string_view kLineEvent = "--";
constexpr std::string_view kNothing = "--";  // in place of the hex when no byte came
constexpr std::string_view kSeparator = "  | ";

// "01 31 32": upper-case hex, one space between bytes.
std::string Hex(const std::uint8_t* bytes, std::size_t count);
// One frame's line: the clock, the arrow, the hex (kNothing when empty) and the fields, each
// after kSeparator; empty fields are left out.
std::string FrameLine(std::string_view clock, std::string_view arrow, std::string_view hex,
                      std::initializer_list<std::string_view> fields);
// A line about the line itself: "10:41:09.030 -- line down: hung up on request".
std::string EventLine(std::string_view clock, std::string_view text);
// The time of day now, "hh:mm:ss.mmm".
std::string Clock();

}  // namespace trace_layout

#endif  // FRENIC_TOOLS_TRACE_LAYOUT_H
