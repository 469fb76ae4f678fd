/*
 * Derives a signed target frequency from the run and frequency commands in a register image, ramps
 * the output toward it as time passes, and turns the result into monitor words. Advance reads the
 * image and changes only the output frequency; Publish changes only the image. The monitor words
 * therefore lag behind an Advance, Trip or ResetAlarm until Publish is called. Both work out the
 * target afresh from the image, so a changed setting takes effect at the next call.
 */
#include "motor_model.h"

#include <algorithm>
#include <cmath>

namespace frenic_sim {

namespace {

constexpr double kPerUnitFull = 20000.0;
constexpr double kNoLoadCurrentPercent = 25.0;
constexpr double kLoadCurrentPercent = 35.0;  // at maximum frequency
constexpr double kAccelerationCurrentPercent = 40.0;
constexpr double kBrakingCurrentPercent = 10.0;
constexpr double kLoadSagVolts = 3.0;
constexpr double kBrakingRiseVolts = 25.0;

int Sign(double value) { return (value > 0) - (value < 0); }

double MaximumHz(const RegisterImage& image) { return image.Get(kF03); }

// True when moving from `output` toward `target` first raises the speed.
bool SpeedsUp(double output, double target) {
  // Opposite signs give false, since the motor must slow to zero first: 10 to 30 Hz speeds up, 10
  // to -30 Hz does not. From standstill either direction speeds up.
  if (output == target) return false;
  if (output == 0) return true;
  return Sign(output) == Sign(target) && std::fabs(target) > std::fabs(output);
}

std::uint16_t Rounded(double value) {
  // Saturates instead of wrapping: below zero becomes 0, above 65535 becomes 65535.
  return static_cast<std::uint16_t>(std::clamp(std::lround(value), 0L, 0xFFFFL));
}

}  // namespace

double CommandedHz(const RegisterImage& image) {
  const double maximum = MaximumHz(image);
  const std::int16_t perUnit = image.GetSigned(kS01);
  // With F03 = 60, S01 = -10000 gives -30 Hz. S05 is read unsigned, so only S01 can make the
  // command negative.
  const double command = perUnit != 0 ? perUnit * maximum / kPerUnitFull : image.Get(kS05) / 100.0;
  return std::clamp(command, -maximum, maximum);
}

double TargetHz(const RegisterImage& image, bool alarmed) {
  const std::uint16_t run = image.Get(kS06);
  const bool fwd = (run & kRunFwd) != 0;
  const bool rev = (run & kRunRev) != 0;
  if (alarmed || fwd == rev) return 0;
  // REV negates the command, so REV with a negative S01 turns the motor forward.
  return fwd ? CommandedHz(image) : -CommandedHz(image);
}

void MotorModel::Advance(const RegisterImage& image, std::int64_t milliseconds) {
  const double target = TargetHz(image, alarm != 0);
  const double maximum = MaximumHz(image);
  double remaining = static_cast<double>(milliseconds) / 1000.0;
  // Each pass is one leg of the ramp. With F03 = 60 and both ramp times at 6.0 s the rate is 10
  // Hz/s: from 20 Hz toward -30 Hz, 3000 ms spends 2 s reaching zero and 1 s going on to -10 Hz.
  // Legs end by assigning the goal itself, so the exact comparison with the target is reliable.
  while (remaining > 0 && outputHz != target) {
    const bool speedingUp = SpeedsUp(outputHz, target);
    // Slowing down toward the other direction (or a stop) goes through zero first.
    const double goal = speedingUp || Sign(outputHz) == Sign(target) ? target : 0.0;
    const double seconds = (speedingUp ? image.Get(kF07) : image.Get(kF08)) / 10.0;
    // A step uses up no time, so the next leg still has all that remains. This also keeps a zero
    // rate out of the division below.
    if (seconds <= 0 || maximum <= 0) {
      outputHz = goal;
      continue;
    }
    const double rate = maximum / seconds;  // Hz per second
    const double needed = std::fabs(goal - outputHz) / rate;
    if (needed <= remaining) {
      outputHz = goal;
      remaining -= needed;
    } else {
      outputHz += Sign(goal - outputHz) * rate * remaining;
      remaining = 0;
    }
  }
}

void MotorModel::Publish(RegisterImage& image) const {
  const bool alarmed = alarm != 0;
  const double target = TargetHz(image, alarmed);
  const bool ramping = outputHz != target;
  const bool accelerating = ramping && SpeedsUp(outputHz, target);
  const bool decelerating = ramping && !accelerating;
  const bool running = outputHz != 0 || target != 0;
  const double maximum = std::max(1.0, MaximumHz(image));
  const double speed = std::fabs(outputHz);

  // Going through int16_t keeps the sign as two's complement: -10 Hz is stored as -1000, or
  // 0xFC18.
  image.Set(kM09,
            static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(outputHz * 100))));
  image.Set(kM05, target != 0 ? Rounded(std::fabs(target) * 100) : 0);

  double current = 0;
  if (running) {
    // Accelerating through 30 Hz of a 60 Hz maximum: 25 + 17.5 + 40 = 82.5 %, published as 8250.
    current = kNoLoadCurrentPercent + kLoadCurrentPercent * speed / maximum;
    if (accelerating) current += kAccelerationCurrentPercent;
    if (decelerating) current += kBrakingCurrentPercent;
  }
  image.Set(kM11, Rounded(current * 100));

  const double rated = image.Get(kF05);
  // An F04 of zero would divide by zero below, so the maximum frequency stands in for it.
  const double base = image.Get(kF04) > 0 ? image.Get(kF04) : maximum;
  image.Set(kM12, Rounded(10 * rated * std::min(1.0, speed / base)));

  double link = rated * std::sqrt(2.0);
  if (running) link -= kLoadSagVolts;
  if (decelerating && speed > 0) link += kBrakingRiseVolts;
  image.Set(kM21, Rounded(link));

  std::uint16_t state = 0;
  // The direction follows the actual output and falls back on the target only at standstill, so a
  // reversal shows the old direction until zero is passed.
  if (outputHz > 0 || (outputHz == 0 && target > 0)) state |= kStateFwd;
  if (outputHz < 0 || (outputHz == 0 && target < 0)) state |= kStateRev;
  if (accelerating) state |= kStateAccelerating;
  if (decelerating) state |= kStateDecelerating;
  if (alarmed) state |= kStateAlarm;
  if (ramping) state |= kStateBusy;
  image.Set(kM14, state);
  image.Set(kM16, static_cast<std::uint16_t>(alarm));
}

// The stored alarm holds the target at zero. Once it is reset, a run command still in S06 ramps
// the motor up again from zero.
void MotorModel::Trip(int alarmCode) {
  alarm = alarmCode;
  outputHz = 0;
}

}  // namespace frenic_sim
