// The version frenic-poll and frenic-sim print for -V / --version: the project's, as CMake
// gives it to the tools.
#ifndef FRENIC_TOOLS_TOOL_VERSION_H
#define FRENIC_TOOLS_TOOL_VERSION_H

namespace tools {

constexpr const char* kProjectVersion = FRENIC_VERSION;

}  // namespace tools

#endif  // FRENIC_TOOLS_TOOL_VERSION_H
