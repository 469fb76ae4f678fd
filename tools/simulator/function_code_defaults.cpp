/*
 * Holds the simulated inverter's function codes as one sorted table and answers two questions
 * about it: whether a code exists, and whether a word may be written to it now. BuildTable joins
 * the literal rows with three runs of generated rows and sorts them; AllDefaults keeps the result
 * for the life of the program. FindDefault indexes that same table through an array of pointers,
 * so a lookup needs no search. DefaultWriteError then judges a write from the entry alone, without
 * knowing the value currently stored.
 */
#include "function_code_defaults.h"

#include <algorithm>
#include <array>

#include "ascii_frame.h"

namespace frenic_sim {
namespace {

// These numbers are used as array indexes and as the sort key, so they have to run from 0 without
// gaps and agree with the group numbers that arrive in a FunctionCode. Renumbering them changes
// both the order of AllDefaults and the slot each code lands in.
constexpr int kF = 0;
constexpr int kE = 1;
constexpr int kC = 2;
constexpr int kP = 3;
constexpr int kH = 4;
constexpr int kA = 5;
constexpr int kO = 6;  // 'o' on the wire
// Groups count from 0, hence the + 1: seven groups of kNumbersPerGroup slots each. A group added
// after kO has to move this bound and the one in IsSettingGroup together, or its entries would be
// stored past the end of the slot array.
constexpr int kSettingSlots = (kO + 1) * kNumbersPerGroup;

constexpr Change kAny = Change::kAny;
constexpr Change kStopped = Change::kStopped;
constexpr Change kReadOnly = Change::kReadOnly;

// A 200 V class inverter for a 3.7 kW four-pole motor, as it leaves the factory. Units are the
// devices' own: Hz, V, 0.1 s, 0.01 A, % unless a row says otherwise. The numbers that exist
// follow the manuals' lists; the gaps (F19, F28, F29, F32, F37-F39, E18, E19, E26-E29, E38, E39,
// C29, H00, H17, H29, and every number from the end of a group's list to 49) answer NAK 78.
// Chosen plausibly where the manuals give no figure to the simulator's authors: the ranges of the
// current levels (0.00-30.00 A), of the motor constants and of the pattern stages (C22-C28 as a
// time in 0.1 s), the display coefficients E40/E41 (-99.99..99.99), the factory values of the
// read-only maintenance codes H01, H02 and H40-H46, which codes may not change while the motor
// turns, and the option card's codes o01-o09 (a speed feedback card as if fitted).
std::vector<CodeDefault> BuildTable() {
  // Columns are code, factory word, lowest, highest, signed, when it may change, and meaning. The
  // factory column is an unsigned 16-bit word even in signed rows, and braces refuse a negative
  // constant there, so a factory value of -1 would be written as 65535. The limits are plain
  // signed numbers: F18 accepts -400 to 400. A row that reaches below zero needs its signed flag
  // set, because otherwise the incoming word is never read as negative. On read-only rows the
  // limits are not consulted for a write.
  std::vector<CodeDefault> table = {
      // F: fundamental functions.
      {{kF, 0}, 0, 0, 1, false, kAny, "data protection"},
      {{kF, 1}, 0, 0, 11, false, kAny, "frequency command 1"},
      {{kF, 2}, 1, 0, 4, false, kStopped, "operation method"},
      {{kF, 3}, 60, 50, 400, false, kStopped, "maximum frequency 1, Hz"},
      {{kF, 4}, 60, 25, 400, false, kStopped, "base frequency 1, Hz"},
      {{kF, 5}, 200, 0, 240, false, kStopped, "rated voltage 1, V (0: as the supply)"},
      {{kF, 6}, 200, 80, 240, false, kStopped, "maximum voltage 1, V"},
      {{kF, 7}, 60, 0, 36000, false, kAny, "acceleration time 1, 0.1 s"},
      {{kF, 8}, 60, 0, 36000, false, kAny, "deceleration time 1, 0.1 s"},
      {{kF, 9}, 0, 0, 200, false, kAny, "torque boost 1, 0.1"},
      {{kF, 10}, 1, 0, 2, false, kAny, "electronic thermal overload relay 1"},
      {{kF, 11}, 1450, 0, 3000, false, kAny, "overload detection level 1, 0.01 A"},
      {{kF, 12}, 50, 5, 750, false, kAny, "thermal time constant 1, 0.1 min"},
      {{kF, 13}, 0, 0, 2, false, kAny, "electronic thermal relay of the braking resistor"},
      {{kF, 14}, 1, 0, 5, false, kAny, "restart after momentary power failure"},
      {{kF, 15}, 70, 0, 400, false, kAny, "frequency limit, high, Hz"},
      {{kF, 16}, 0, 0, 400, false, kAny, "frequency limit, low, Hz"},
      {{kF, 17}, 1000, 0, 2000, false, kAny, "gain of the frequency setting signal, 0.1 %"},
      {{kF, 18}, 0, -400, 400, true, kAny, "bias frequency, Hz"},
      {{kF, 20}, 0, 0, 600, false, kAny, "DC brake starting frequency, 0.1 Hz"},
      {{kF, 21}, 0, 0, 100, false, kAny, "DC brake level, %"},
      {{kF, 22}, 0, 0, 300, false, kAny, "DC brake time, 0.1 s"},
      {{kF, 23}, 5, 1, 600, false, kAny, "starting frequency, 0.1 Hz"},
      {{kF, 24}, 0, 0, 100, false, kAny, "starting frequency holding time, 0.1 s"},
      {{kF, 25}, 2, 1, 60, false, kAny, "stop frequency, 0.1 Hz"},
      {{kF, 26}, 15, 1, 15, false, kAny, "motor sound (carrier frequency), kHz"},
      {{kF, 27}, 0, 0, 3, false, kAny, "motor sound (tone)"},
      {{kF, 30}, 100, 0, 200, false, kAny, "FMA voltage adjustment, %"},
      {{kF, 31}, 0, 0, 11, false, kAny, "FMA function"},
      {{kF, 33}, 1440, 300, 6000, false, kAny, "FMP pulse rate, p/s"},
      {{kF, 34}, 0, 0, 200, false, kAny, "FMP voltage adjustment, %"},
      {{kF, 35}, 0, 0, 11, false, kAny, "FMP function"},
      {{kF, 36}, 0, 0, 1, false, kAny, "30Ry operation mode"},
      {{kF, 40}, 999, 20, 999, false, kAny, "torque limit 1, driving, % (999: none)"},
      {{kF, 41}, 999, 0, 999, false, kAny, "torque limit 1, braking, % (999: none)"},
      {{kF, 42}, 0, 0, 1, false, kStopped, "torque vector control 1"},
      // E: extension terminal functions.
      {{kE, 10}, 100, 0, 36000, false, kAny, "acceleration time 2, 0.1 s"},
      {{kE, 11}, 100, 0, 36000, false, kAny, "deceleration time 2, 0.1 s"},
      {{kE, 12}, 150, 0, 36000, false, kAny, "acceleration time 3, 0.1 s"},
      {{kE, 13}, 150, 0, 36000, false, kAny, "deceleration time 3, 0.1 s"},
      {{kE, 14}, 200, 0, 36000, false, kAny, "acceleration time 4, 0.1 s"},
      {{kE, 15}, 200, 0, 36000, false, kAny, "deceleration time 4, 0.1 s"},
      {{kE, 16}, 999, 20, 999, false, kAny, "torque limit 2, driving, %"},
      {{kE, 17}, 999, 0, 999, false, kAny, "torque limit 2, braking, %"},
      {{kE, 20}, 0, 0, 37, false, kStopped, "Y1 terminal function"},
      {{kE, 21}, 1, 0, 37, false, kStopped, "Y2 terminal function"},
      {{kE, 22}, 2, 0, 37, false, kStopped, "Y3 terminal function"},
      {{kE, 23}, 7, 0, 37, false, kStopped, "Y4 terminal function"},
      {{kE, 24}, 10, 0, 37, false, kStopped, "Y5A/C terminal function"},
      {{kE, 25}, 0, 0, 1, false, kAny, "Y5 relay operation mode"},
      {{kE, 30}, 25, 0, 100, false, kAny, "frequency arrival hysteresis, 0.1 Hz"},
      {{kE, 31}, 60, 0, 400, false, kAny, "frequency detection 1 level, Hz"},
      {{kE, 32}, 10, 0, 300, false, kAny, "frequency detection 1 hysteresis, 0.1 Hz"},
      {{kE, 33}, 0, 0, 1, false, kAny, "overload early warning mode"},
      {{kE, 34}, 1450, 0, 3000, false, kAny, "overload early warning level, 0.01 A"},
      {{kE, 35}, 100, 1, 600, false, kAny, "overload early warning timer, 0.1 s"},
      {{kE, 36}, 60, 0, 400, false, kAny, "frequency detection 2 level, Hz"},
      {{kE, 37}, 1450, 0, 3000, false, kAny, "overload detection 2 level, 0.01 A"},
      {{kE, 40}, 100, -9999, 9999, true, kAny, "display coefficient A, 0.01"},
      {{kE, 41}, 0, -9999, 9999, true, kAny, "display coefficient B, 0.01"},
      {{kE, 42}, 5, 0, 50, false, kAny, "LED display filter, 0.1 s"},
      {{kE, 43}, 0, 0, 12, false, kAny, "LED monitor"},
      {{kE, 44}, 0, 0, 1, false, kAny, "LED monitor at stop"},
      {{kE, 45}, 0, 0, 1, false, kAny, "LCD monitor"},
      {{kE, 46}, 1, 0, 5, false, kAny, "language"},
      {{kE, 47}, 5, 0, 10, false, kAny, "LCD contrast"},
      // C: control functions of frequency.
      {{kC, 1}, 0, 0, 400, false, kAny, "jump frequency 1, Hz"},
      {{kC, 2}, 0, 0, 400, false, kAny, "jump frequency 2, Hz"},
      {{kC, 3}, 0, 0, 400, false, kAny, "jump frequency 3, Hz"},
      {{kC, 4}, 3, 0, 30, false, kAny, "jump frequency hysteresis, Hz"},
      {{kC, 20}, 500, 0, 40000, false, kAny, "jog frequency, 0.01 Hz"},
      {{kC, 21}, 0, 0, 2, false, kAny, "pattern operation mode"},
      {{kC, 30}, 2, 0, 11, false, kAny, "frequency command 2"},
      {{kC, 31}, 0, -50, 50, true, kAny, "analog input offset, terminal 12, 0.1 %"},
      {{kC, 32}, 0, -50, 50, true, kAny, "analog input offset, terminal C1, 0.1 %"},
      {{kC, 33}, 5, 0, 500, false, kAny, "analog setting signal filter, 0.01 s"},
      // P: motor 1.
      {{kP, 1}, 4, 2, 14, false, kStopped, "motor 1 poles"},
      {{kP, 2}, 370, 1, 5500, false, kStopped, "motor 1 capacity, 0.01 kW"},
      {{kP, 3}, 1450, 0, 65000, false, kStopped, "motor 1 rated current, 0.01 A"},
      {{kP, 4}, 0, 0, 2, false, kStopped, "motor 1 auto-tuning"},
      {{kP, 5}, 0, 0, 1, false, kAny, "motor 1 online tuning"},
      {{kP, 6}, 820, 0, 65000, false, kAny, "motor 1 no-load current, 0.01 A"},
      {{kP, 7}, 500, 0, 5000, false, kAny, "motor 1 %R1, 0.01 %"},
      {{kP, 8}, 1000, 0, 5000, false, kAny, "motor 1 %X, 0.01 %"},
      {{kP, 9}, 0, 0, 1500, false, kAny, "slip compensation control 1, 0.01 Hz"},
      // H: high performance functions.
      {{kH, 1}, 0, 0, 65535, false, kReadOnly, "total operation time, 10 h"},
      {{kH, 2}, 0, 0, 65535, false, kReadOnly, "trip history"},
      {{kH, 3}, 0, 0, 1, false, kStopped, "data initialising"},
      {{kH, 4}, 0, 0, 10, false, kAny, "auto-reset, times"},
      {{kH, 5}, 5, 2, 20, false, kAny, "auto-reset interval, s"},
      {{kH, 6}, 0, 0, 1, false, kAny, "fan stop operation"},
      {{kH, 7}, 0, 0, 3, false, kStopped, "acceleration and deceleration pattern"},
      {{kH, 8}, 0, 0, 1, false, kAny, "reverse rotation prevention"},
      {{kH, 9}, 0, 0, 2, false, kAny, "start mode"},
      {{kH, 10}, 0, 0, 1, false, kAny, "energy-saving operation"},
      {{kH, 11}, 0, 0, 1, false, kAny, "deceleration mode"},
      {{kH, 12}, 1, 0, 1, false, kAny, "instantaneous overcurrent limiting"},
      {{kH, 13}, 5, 1, 50, false, kAny, "auto-restart waiting time, 0.1 s"},
      {{kH, 14}, 1000, 0, 10000, false, kAny, "auto-restart frequency fall rate, 0.01 Hz/s"},
      {{kH, 15}, 235, 200, 300, false, kAny, "auto-restart holding DC voltage, V"},
      {{kH, 16}, 999, 0, 999, false, kAny, "allowable momentary power failure time, 0.1 s"},
      {{kH, 18}, 0, 0, 2, false, kStopped, "torque control"},
      {{kH, 19}, 0, 0, 1, false, kAny, "active drive"},
      {{kH, 20}, 0, 0, 2, false, kStopped, "PID control mode"},
      {{kH, 21}, 1, 0, 3, false, kStopped, "PID feedback signal"},
      {{kH, 22}, 10, 1, 1000, false, kAny, "PID P gain, 0.01"},
      {{kH, 23}, 0, 0, 36000, false, kAny, "PID I gain, 0.1 s"},
      {{kH, 24}, 0, 0, 1000, false, kAny, "PID D gain, 0.01 s"},
      {{kH, 25}, 5, 0, 600, false, kAny, "PID feedback filter, 0.1 s"},
      {{kH, 26}, 0, 0, 1, false, kAny, "PTC thermistor"},
      {{kH, 27}, 160, 0, 500, false, kAny, "PTC thermistor level, 0.01 V"},
      {{kH, 28}, 0, -99, 0, true, kAny, "droop operation, 0.1 Hz"},
      {{kH, 30}, 0, 0, 3, false, kAny, "link: bit 0 frequency, bit 1 run command"},
      {{kH, 31}, 1, 1, 31, false, kAny, "RS-485 station address"},
      {{kH, 32}, 0, 0, 3, false, kAny, "mode on a link error"},
      {{kH, 33}, 20, 0, 600, false, kAny, "timer of the link error mode, 0.1 s"},
      {{kH, 34}, 1, 0, 4, false, kAny, "baud rate (0 19200 .. 4 1200)"},
      {{kH, 35}, 0, 0, 1, false, kAny, "data length (0: 8 bits)"},
      {{kH, 36}, 1, 0, 2, false, kAny, "parity (0 none, 1 even, 2 odd)"},
      {{kH, 37}, 0, 0, 1, false, kAny, "stop bits (0: 1 bit)"},
      {{kH, 38}, 0, 0, 60, false, kAny, "no-response error detection time, s"},
      {{kH, 39}, 1, 0, 100, false, kAny, "response interval, 0.01 s"},
      {{kH, 40}, 38, 0, 65535, false, kReadOnly, "heat sink's highest temperature, C"},
      {{kH, 41}, 1210, 0, 65535, false, kReadOnly, "highest effective current, 0.01 A"},
      {{kH, 42}, 1000, 0, 65535, false, kReadOnly, "main circuit capacitor life, 0.1 %"},
      {{kH, 43}, 12, 0, 65535, false, kReadOnly, "cooling fan operating time, 10 h"},
      {{kH, 44}, 1400, 0, 65535, false, kReadOnly, "inverter ROM version"},
      {{kH, 45}, 1100, 0, 65535, false, kReadOnly, "keypad ROM version"},
      {{kH, 46}, 0, 0, 65535, false, kReadOnly, "option ROM version"},
      // A: motor 2.
      {{kA, 1}, 60, 50, 400, false, kStopped, "maximum frequency 2, Hz"},
      {{kA, 2}, 60, 25, 400, false, kStopped, "base frequency 2, Hz"},
      {{kA, 3}, 200, 0, 240, false, kStopped, "rated voltage 2, V"},
      {{kA, 4}, 200, 80, 240, false, kStopped, "maximum voltage 2, V"},
      {{kA, 5}, 0, 0, 200, false, kAny, "torque boost 2, 0.1"},
      {{kA, 6}, 1, 0, 2, false, kAny, "electronic thermal overload relay 2"},
      {{kA, 7}, 1450, 0, 3000, false, kAny, "overload detection level 2, 0.01 A"},
      {{kA, 8}, 50, 5, 750, false, kAny, "thermal time constant 2, 0.1 min"},
      {{kA, 9}, 0, 0, 1, false, kStopped, "torque vector control 2"},
      {{kA, 10}, 4, 2, 14, false, kStopped, "motor 2 poles"},
      {{kA, 11}, 370, 1, 5500, false, kStopped, "motor 2 capacity, 0.01 kW"},
      {{kA, 12}, 1450, 0, 65000, false, kStopped, "motor 2 rated current, 0.01 A"},
      {{kA, 13}, 0, 0, 2, false, kStopped, "motor 2 auto-tuning"},
      {{kA, 14}, 0, 0, 1, false, kStopped, "motor 2 online tuning"},
      {{kA, 15}, 820, 0, 65000, false, kAny, "motor 2 no-load current, 0.01 A"},
      {{kA, 16}, 500, 0, 5000, false, kAny, "motor 2 %R1, 0.01 %"},
      {{kA, 17}, 1000, 0, 5000, false, kAny, "motor 2 %X, 0.01 %"},
      {{kA, 18}, 0, 0, 1500, false, kAny, "slip compensation control 2, 0.01 Hz"},
      // o: an option card's codes (a speed feedback card as if fitted).
      {{kO, 1}, 0, 0, 1, false, kStopped, "option: speed feedback"},
      {{kO, 2}, 1024, 20, 3000, false, kStopped, "option: encoder pulses per revolution"},
      {{kO, 3}, 10, 0, 1000, false, kAny, "option: speed filter, ms"},
      {{kO, 4}, 100, 1, 1000, false, kAny, "option: speed P gain, 0.1"},
      {{kO, 5}, 50, 1, 1000, false, kAny, "option: speed I time, 0.01 s"},
      {{kO, 6}, 10, 0, 500, false, kAny, "option: speed mismatch level, %"},
      {{kO, 7}, 5, 0, 100, false, kAny, "option: speed mismatch time, 0.1 s"},
      {{kO, 8}, 0, 0, 1, false, kAny, "option: pulse train input"},
      {{kO, 9}, 0, 0, 3, false, kAny, "option: pulse train input mode"},
  };
  // E01-E09, terminals X1-X9: multistep frequency bits, acceleration selection, ... in turn.
  for (int terminal = 1; terminal <= 9; ++terminal) {
    // The factory value follows the terminal number: E01 gets 0, E02 gets 1 and so on up to 8 for
    // E09. The cast is needed because braces do not accept a run-time int for a 16-bit field.
    table.push_back({{kE, terminal},
                     static_cast<std::uint16_t>(terminal - 1),
                     0,
                     32,
                     false,
                     kStopped,
                     "X terminal function"});
  }
  // C05-C19, multistep frequencies 1-15.
  for (int step = 5; step <= 19; ++step) {
    // The upper limit 40000 stands for 400.00 Hz and does not fit a signed 16-bit word. The signed
    // flag must therefore stay false: read as signed, 40000 would become -25536 and be refused as
    // below the lowest value.
    table.push_back({{kC, step}, 0, 0, 40000, false, kAny, "multistep frequency, 0.01 Hz"});
  }
  // C22-C28, the stages of the pattern operation.
  for (int stage = 22; stage <= 28; ++stage) {
    // The limit of 60000 is 6000.0 s in these units, again a value that needs the unsigned
    // reading. C29 is left out on purpose by the loop's bound, and C30 already has a literal row
    // above.
    table.push_back({{kC, stage}, 0, 0, 60000, false, kAny, "pattern operation stage, 0.1 s"});
  }
  // The generated rows were appended after the o group, so without this sort E01 would follow o09
  // and C05 would follow E09. Callers of AllDefaults are promised group and number order. The sort
  // does not remove duplicates: a code entered twice would appear twice in the list, while
  // FindDefault would return just the one stored last.
  std::sort(table.begin(), table.end(), [](const CodeDefault& a, const CodeDefault& b) {
    // The group decides first and the number only within a group, so C33 (2, 33) comes before P01
    // (3, 1).
    return a.code.group != b.code.group ? a.code.group < b.code.group
                                        : a.code.number < b.code.number;
  });
  return table;
}

}  // namespace

// A plain range test is enough because the group constants are consecutive. It also turns away
// negative group numbers, which FindDefault relies on before it computes an index.
bool IsSettingGroup(int group) { return group >= kF && group <= kO; }

// The table is built on the first call, and the language makes that initialisation happen once
// even when several threads arrive together. It is const and never grows afterwards, so pointers
// and references to its entries stay valid; FindDefault depends on that.
const std::vector<CodeDefault>& AllDefaults() {
  static const std::vector<CodeDefault> table = BuildTable();
  return table;
}

// The first call fills the slot array from AllDefaults, and later calls cost two range checks and
// one array read. The returned pointer leads into the shared table, so the caller must not delete
// it and may compare pointers to tell entries apart.
const CodeDefault* FindDefault(FunctionCode code) {
  // Every request asks: a slot per code of the setting groups, made once.
  static const std::array<const CodeDefault*, kSettingSlots> slots = [] {
    // The empty braces set every pointer to null. Codes without a row, such as F19, keep that
    // null, and it is what tells the caller that the code does not exist.
    std::array<const CodeDefault*, kSettingSlots> made{};
    for (const CodeDefault& entry : AllDefaults()) {
      // E10, for example, goes to slot 1 * kNumbersPerGroup + 10. A row's number has to stay below
      // kNumbersPerGroup, since a larger one would spill into the next group's slots or, in the o
      // group, beyond the array. The loop variable must be a reference: the address of a copy
      // would dangle once the loop moved on.
      made[entry.code.group * kNumbersPerGroup + entry.code.number] = &entry;
    }
    return made;
  }();
  // The number is checked by itself as well as the group, because the combined index could still
  // be in range when the number is not: F with number kNumbersPerGroup would otherwise land on the
  // slot of E00.
  if (!IsSettingGroup(code.group) || code.number < 0 || code.number >= kNumbersPerGroup) {
    return nullptr;
  }
  return slots[code.group * kNumbersPerGroup + code.number];
}

// The order of the checks decides which error the host sees. Take F03, which accepts 50 to 400 and
// may change only at standstill: 500 is out of range whether the motor turns or not, 60 is refused
// while it turns, and 60 at standstill returns 0. Nothing is stored here; the caller does that
// after a 0.
int DefaultWriteError(const CodeDefault& entry, std::uint16_t value, bool turning) {
  if (entry.change == Change::kReadOnly) return kErrorWriteRefused;
  // The same word means different numbers depending on the row. For H28, with limits -99 to 0, the
  // word 65535 becomes -1 and passes; for F07 the word 36000 stays 36000 and equals the upper
  // limit. Widening to 32 bits keeps both readings exact, so one comparison serves both.
  const std::int32_t data = entry.isSigned ? static_cast<std::int16_t>(value) : value;
  if (data < entry.lowest || data > entry.highest) return kErrorOutOfRange;
  if (entry.change == Change::kStopped && turning) return kErrorWriteRefused;
  return 0;
}

}  // namespace frenic_sim
