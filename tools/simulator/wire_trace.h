// The simulator's frame trace: its own decoding of what it took in and sent out, in the layout
// frenic-poll's trace has too (trace_layout.h, shared by the two tools):
//
//   10:41:07.204 -> 01 31 32 05 52 4D 30 39 20 30 30 30 30 03 35 33  | st 12 ENQ R M09 data 0000 =
//   0 sum good 10:41:07.205 <- 01 31 32 06 52 4D 30 39 20 30 42 42 38 03 38 30  | st 12 ACK R M09
//   data 0BB8 = 3000 sum good 10:41:09.030 -- line down: hung up on request
#ifndef FRENIC_SIMULATOR_WIRE_TRACE_H
#define FRENIC_SIMULATOR_WIRE_TRACE_H

#include <string>
#include <string_view>

#include "ascii_frame.h"
#include "trace_layout.h"

namespace frenic_sim {

constexpr std::string_view kFromHost = trace_layout::kToInverter;
constexpr std::string_view kToHost = trace_layout::kToHost;
constexpr std::string_view kLineEvent = trace_layout::kLineEvent;

std::string HexBytes(ByteView bytes);     // "01 31 32"
std::string ErrorMeaning(int errorCode);  // "format error"; "" for a code the inverters lack
std::string DescribeFrame(ByteView bytes);
// `clock`: the time of day as "hh:mm:ss.mmm".
std::string TraceLine(std::string_view clock, std::string_view arrow, ByteView bytes,
                      std::string_view note = {});
std::string TraceEvent(std::string_view clock, std::string_view text);
// The time of day now, as "hh:mm:ss.mmm".
std::string WallClock();

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_WIRE_TRACE_H
