// Function codes as the inverters name them: a group letter and a two-digit number. Nine groups
// in a fixed order, the order the packed frame counts its areas in; area 6 is a lower-case 'o'.
#ifndef FRENIC_SIMULATOR_FUNCTION_CODE_H
#define FRENIC_SIMULATOR_FUNCTION_CODE_H

#include <optional>
#include <string>
#include <string_view>

namespace frenic_sim {

constexpr int kGroupCount = 9;
constexpr int kNumbersPerGroup = 50;  // 00 to 49 exist on these models
constexpr char kGroupLetters[kGroupCount] = {'F', 'E', 'C', 'P', 'H', 'A', 'o', 'S', 'M'};

struct FunctionCode {
  int group = 0;   // area index 0..8, the position of the letter in kGroupLetters
  int number = 0;  // 0..49
  friend bool operator==(const FunctionCode&, const FunctionCode&) = default;
};

// The area index of a group letter exactly as the wire carries it; -1 for any other byte,
// an upper-case 'O' included.
int GroupOfLetter(char letter);

// "S05", "M09", "o01" -> the code. Meant for text a person types (control channel, fault keys),
// so letters are taken in either case ('O' and 'o' both name area 6). Numbers 00..49, one or two
// digits. Nothing for anything else.
std::optional<FunctionCode> ParseCodeName(std::string_view text);

// "S05": the letter as the wire carries it and two digits.
std::string CodeName(FunctionCode code);

// The codes the simulator gives a meaning to.
constexpr FunctionCode kF03{0, 3};   // maximum frequency, 1 Hz
constexpr FunctionCode kF04{0, 4};   // base frequency, 1 Hz
constexpr FunctionCode kF05{0, 5};   // rated voltage, 1 V
constexpr FunctionCode kF07{0, 7};   // acceleration time, 0.1 s from 0 to F03
constexpr FunctionCode kF08{0, 8};   // deceleration time, 0.1 s from F03 to 0
constexpr FunctionCode kH30{4, 30};  // link setting: bit 0 frequency, bit 1 run command
constexpr FunctionCode kS01{7, 1};   // frequency command, per unit: +-20000 = +-F03
constexpr FunctionCode kS05{7, 5};   // frequency command, 0.01 Hz
constexpr FunctionCode kS06{7, 6};   // run command bits: 0 FWD, 1 REV, 15 alarm reset
constexpr FunctionCode kM05{8, 5};   // final frequency command, 0.01 Hz
constexpr FunctionCode kM09{8, 9};   // output frequency, 0.01 Hz, sign and magnitude on the wire
constexpr FunctionCode kM11{8, 11};  // output current, 0.01 % of rating
constexpr FunctionCode kM12{8, 12};  // output voltage, 0.1 V
constexpr FunctionCode kM14{8, 14};  // operating state bits
constexpr FunctionCode kM16{8, 16};  // latest alarm code
constexpr FunctionCode kM21{8, 21};  // DC link voltage, 1 V
constexpr FunctionCode kM26{8, 26};  // newest communication error code
constexpr FunctionCode kM35{8, 35};  // the other code sent as sign and magnitude
constexpr int kMonitorGroup = 8;     // M: read only

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_FUNCTION_CODE_H
