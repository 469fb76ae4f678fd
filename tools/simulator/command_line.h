// frenic-sim's command line, and the checks of line settings and station lists that the
// embedded simulator makes too.
#ifndef FRENIC_SIMULATOR_COMMAND_LINE_H
#define FRENIC_SIMULATOR_COMMAND_LINE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line_timing.h"

namespace frenic_sim {

struct CommandLine {
  LineSettings line;
  std::vector<int> stations{1};
  std::string devicePath;  // empty: a pseudo-terminal
  std::string linkPath;
  std::string controlPath;  // Unix socket for control commands
  bool trace = false;
  std::string tracePath;  // empty with trace: standard error
  bool paceBytes = false;
  std::int64_t turnaroundMicros = kDefaultTurnaroundMicros;  // with paceBytes
  std::uint64_t seed = 1;
  std::vector<std::string> faults;
  bool allowLinkCommands = true;
  bool nakZeros = false;
  bool manualClock = false;
  bool help = false;
  bool version = false;
};

// False, with what is wrong, for bad usage. Fault settings are checked here too.
bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine* commandLine,
                      std::string* error);
std::string UsageText();

constexpr std::uint64_t kLongestTurnaroundMs = 10000;

// "1", "0.5", "2.25": milliseconds with up to three decimals, 0 to kLongestTurnaroundMs, as
// microseconds; nothing for anything else.
std::optional<std::int64_t> ParseMillisAsMicros(std::string_view text);

// "1", "1,2,5", "1-4,7": stations 1..31, each once.
std::optional<std::vector<int>> ParseStationList(std::string_view text, std::string* error);
// What is wrong with the settings; empty when nothing is.
std::string CheckLineSettings(const LineSettings& line);
std::string CheckStations(const std::vector<int>& stations);

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_COMMAND_LINE_H
