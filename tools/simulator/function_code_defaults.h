// The setting groups F E C P H A o of a simulated inverter: which codes exist, their factory
// values, the data each accepts, and whether it may be changed while the motor turns. A table
// of the simulator's own, written from the devices' manuals as the simulator's authors read
// them; the host has a code table of its own, so that a mistake in one shows in the other.
//
// Where the manuals leave a gap the table chooses a plausible value and says so in its
// comment; the simulator's purpose is a peer that backs up, compares and restores like an
// inverter, not a copy of one model's every figure.
#ifndef FRENIC_SIMULATOR_FUNCTION_CODE_DEFAULTS_H
#define FRENIC_SIMULATOR_FUNCTION_CODE_DEFAULTS_H

#include <cstdint>
#include <vector>

#include "function_code.h"

namespace frenic_sim {

enum class Change {
  kAny,       // written at any time
  kStopped,   // refused (NAK 79) while the motor turns or is commanded to
  kReadOnly,  // refused (NAK 79) always: the inverter keeps it itself
};

struct CodeDefault {
  FunctionCode code;
  std::uint16_t factory;  // the word as it leaves the factory
  std::int32_t lowest;    // writable range, inclusive; signed codes compare as 16-bit signed
  std::int32_t highest;
  bool isSigned;
  Change change;
  const char* meaning;
};

// True for the groups this table covers (F E C P H A o); S and M are commands and monitors.
bool IsSettingGroup(int group);

// The entry of a code, or null when the code does not exist on the simulated inverter (for a
// setting group) or the group is not a setting group.
const CodeDefault* FindDefault(FunctionCode code);

// Every entry, in group and number order.
const std::vector<CodeDefault>& AllDefaults();

// 0 when `value` may be written to `entry`'s code now; otherwise the NAK code (79 read only or
// not while turning, 80 out of range). `turning`: the motor turns or is commanded to.
int DefaultWriteError(const CodeDefault& entry, std::uint16_t value, bool turning);

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_FUNCTION_CODE_DEFAULTS_H
