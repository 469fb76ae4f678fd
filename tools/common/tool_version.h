// The version frenic-poll and frenic-sim print for -V / --version: the project's, from the
// version header the build makes and installs beside frenic_driver.h.
#ifndef FRENIC_TOOLS_TOOL_VERSION_H
#define FRENIC_TOOLS_TOOL_VERSION_H

#include "frenic_driver_version.h"

namespace tools {

constexpr const char* kProjectVersion = FRENIC_DRIVER_VERSION;

}  // namespace tools

#endif  // FRENIC_TOOLS_TOOL_VERSION_H
