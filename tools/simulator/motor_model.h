// A small motor behind each simulated inverter, so that the monitor codes move the way a host
// expects: with a run command in S06 (bit 0 FWD, bit 1 REV; both or neither is a stop) the
// output frequency ramps toward the frequency command and back to zero on a stop.
//
//   command   S01 when it is not zero (per unit: +-20000 = +-F03 Hz; a negative value turns the
//             motor the other way), otherwise S05 (0.01 Hz); limited to F03.
//   ramp      F07 is the time from 0 to F03 and F08 from F03 to 0, both in 0.1 s (60 = 6.0 s);
//             0 steps at once. A reversal decelerates to zero first.
//   monitors  M05 final frequency command (0.01 Hz, 0 when stopped), M09 output frequency
//             (0.01 Hz, negative for REV), M11 output current (0.01 % of rating: no-load share +
//             load share, more while accelerating), M12 output voltage (0.1 V: F05 scaled by
//             frequency up to the base frequency F04), M21 DC link voltage (1 V: F05 * sqrt 2,
//             a little lower under load, higher while braking), M14 state bits (0 FWD, 1 REV,
//             9 accelerating, 10 decelerating, 11 alarm, 15 busy while ramping), M16 alarm code.
#ifndef FRENIC_SIMULATOR_MOTOR_MODEL_H
#define FRENIC_SIMULATOR_MOTOR_MODEL_H

#include <cstdint>

#include "register_image.h"

namespace frenic_sim {

constexpr std::uint16_t kStateFwd = 1u << 0;
constexpr std::uint16_t kStateRev = 1u << 1;
constexpr std::uint16_t kStateAccelerating = 1u << 9;
constexpr std::uint16_t kStateDecelerating = 1u << 10;
constexpr std::uint16_t kStateAlarm = 1u << 11;
constexpr std::uint16_t kStateBusy = 1u << 15;
constexpr std::uint16_t kRunFwd = 1u << 0;
constexpr std::uint16_t kRunRev = 1u << 1;
constexpr std::uint16_t kRunAlarmReset = 1u << 15;

// The signed frequency, in Hz, the run and frequency commands in the image ask for.
double CommandedHz(const RegisterImage& image);
double TargetHz(const RegisterImage& image, bool alarmed);

class MotorModel {
 public:
  // Moves the output frequency toward the target over `milliseconds`.
  void Advance(const RegisterImage& image, std::int64_t milliseconds);
  // Writes the monitor codes from the state and the image's settings.
  void Publish(RegisterImage& image) const;

  double OutputHz() const { return outputHz; }
  // An alarm stops the output at once (the motor coasts) until it is reset.
  void Trip(int alarmCode);
  void ResetAlarm() { alarm = 0; }
  int Alarm() const { return alarm; }

 private:
  double outputHz = 0;  // signed: negative turns REV
  int alarm = 0;        // 0: none
};

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_MOTOR_MODEL_H
