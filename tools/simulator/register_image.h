// One inverter's function-code data: a word for every number 00..49 of every group.
#ifndef FRENIC_SIMULATOR_REGISTER_IMAGE_H
#define FRENIC_SIMULATOR_REGISTER_IMAGE_H

#include <array>
#include <cstdint>

#include "function_code.h"

namespace frenic_sim {

class RegisterImage {
 public:
  // Requires: code.group in 0..8 and code.number in 0..49.
  std::uint16_t Get(FunctionCode code) const { return words[Index(code)]; }
  void Set(FunctionCode code, std::uint16_t value) { words[Index(code)] = value; }
  std::int16_t GetSigned(FunctionCode code) const { return static_cast<std::int16_t>(Get(code)); }

 private:
  static int Index(FunctionCode code) { return code.group * kNumbersPerGroup + code.number; }
  std::array<std::uint16_t, kGroupCount * kNumbersPerGroup> words{};
};

// A 200 V class inverter as it leaves the factory (the setting groups from the defaults table,
// function_code_defaults.h; S and M at zero until the motor publishes), except that H30 lets the link give frequency
// and run commands when allowLinkCommands is set (3) and forbids both otherwise (0).
RegisterImage FactoryImage(bool allowLinkCommands);

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_REGISTER_IMAGE_H
