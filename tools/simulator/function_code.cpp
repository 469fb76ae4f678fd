/*
 * Turns typed code names into a group index and number and back again, with a letter's position in
 * kGroupLetters as the index both ways.
 */
#include "function_code.h"

#include <cctype>

namespace frenic_sim {

int GroupOfLetter(char letter) {
  for (int group = 0; group < kGroupCount; ++group) {
    if (kGroupLetters[group] == letter) return group;
  }
  return -1;
}

std::optional<FunctionCode> ParseCodeName(std::string_view text) {
  if (text.size() < 2 || text.size() > 3) return std::nullopt;
  const char typed = text[0];
  // 'o' is the one lower-case letter in the table, so it must skip toupper: "m9" becomes group 8,
  // number 9, and "O1" group 6, number 1.
  const char letter = (typed == 'O' || typed == 'o')
                          ? 'o'
                          : static_cast<char>(std::toupper(static_cast<unsigned char>(typed)));
  const int group = GroupOfLetter(letter);
  if (group < 0) return std::nullopt;
  int number = 0;
  for (char digit : text.substr(1)) {
    if (digit < '0' || digit > '9') return std::nullopt;
    number = number * 10 + (digit - '0');
  }
  if (number >= kNumbersPerGroup) return std::nullopt;
  return FunctionCode{group, number};
}

// Checks nothing: the group must be a valid index and the number 0 to 99.
std::string CodeName(FunctionCode code) {
  std::string name(1, kGroupLetters[code.group]);
  name += static_cast<char>('0' + code.number / 10);
  name += static_cast<char>('0' + code.number % 10);
  return name;
}

}  // namespace frenic_sim
