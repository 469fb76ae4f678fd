// The inverters on one line as a pure function of what arrives: a complete request in, the reply
// bytes (or nothing) out. State is the stations' register images and motors; the clock moves
// only through Advance(), so a test drives it.
//
// A standard request is answered, in this order of checks:
//   - nothing when the check sum is wrong (the addressed station keeps 71 in M26), when the
//     frame names another station or one that is switched off (it hears nothing and keeps
//     everything as it was), or for a broadcast (station 99: writes applied, no reply);
//   - NAK 74 for a format error: ENQ or ETX not in place, station or number not two decimal
//     digits, no space at 8, data not four upper-case hex digits;
//   - NAK 75 for a command other than R W A E;
//   - NAK 78 for a code that does not exist (a group letter outside F E C P H A o S M, an
//     upper-case O included, a number of 50 and up, or a code of the setting groups F E C P H
//     A o that the defaults table does not list, function_code_defaults.h);
//   - for writes: NAK 79 for M codes (read only); NAK 76 for S01 and S05 unless H30 bit 0 lets
//     the link give the frequency, and for S06 unless H30 bit 1 lets it give the run command;
//     NAK 80 for data out of the writable range; in the setting groups, by the defaults table,
//     NAK 79 for read-only codes, NAK 80 out of range, then NAK 79 for codes that may change
//     only while the motor stands (F03 among them) when it turns or is commanded to;
//   - otherwise ACK with the value read, or with the written data echoed.
// Every NAK, and the silent check-sum error, leaves its code in the station's M26. 'E' resets
// an alarm. 'A' is answered as 'W' is: the write is done before the answer leaves.
#ifndef FRENIC_SIMULATOR_SIMULATOR_CORE_H
#define FRENIC_SIMULATOR_SIMULATOR_CORE_H

#include <cstdint>
#include <optional>
#include <vector>

#include "ascii_frame.h"
#include "function_code.h"
#include "motor_model.h"
#include "register_image.h"

namespace frenic_sim {

enum class FrameKind { kAscii, kPacked, kOther };

// What a request names, read without changing anything.
struct RequestInfo {
  FrameKind kind = FrameKind::kOther;
  int station = -1;                  // -1: the station bytes are not two decimal digits
  char command = 0;                  // 'R' 'W' 'A' 'E' as sent; packed: 'R' or 'W'
  std::optional<FunctionCode> code;  // the code named, when it exists
  bool checkGood = false;            // the check sum (or packed check byte) matches
  bool forUs = false;                // a station of ours that is on, or the broadcast
  bool toStationOff = false;         // a station of ours that is switched off
};

struct Exchange {
  RequestInfo request;
  int errorCode = 0;  // 0: none; 71: check sum (no reply); otherwise the NAK's code
  Bytes reply;        // empty: nothing is sent
};

struct CoreOptions {
  std::vector<int> stations{1};   // 1..31
  bool allowLinkCommands = true;  // H30 = 3 (both) or 0 (neither) at start
  std::uint8_t nakPadding = ' ';  // positions 9-10 of a NAK: ' ' or '0'
};

class SimulatorCore {
 public:
  explicit SimulatorCore(CoreOptions options);

  RequestInfo Inspect(ByteView request) const;
  // One complete request (16 bytes, or a packed frame). A nonzero forcedError answers with that
  // NAK, and leaves the image alone, where the request would otherwise have succeeded.
  Exchange Handle(ByteView request, int forcedError = 0);
  void Advance(std::int64_t milliseconds);
  std::int64_t ElapsedMs() const { return elapsedMs; }

  const std::vector<int>& StationNumbers() const { return stationNumbers; }
  bool HasStation(int number) const;
  // Requires: HasStation(number) for the rest.
  const RegisterImage& Image(int number) const;
  const MotorModel& Motor(int number) const;
  // A value set from outside the link (the keypad, a test): no checks; the motor follows it.
  void SetValue(int number, FunctionCode code, std::uint16_t value);
  void Trip(int number, int alarmCode);
  void ResetAlarm(int number);
  // Power: a station switched off hears nothing (not even a broadcast) and sends nothing; its
  // image and its motor stay as they were, the motor's clock stopped, until it is on again.
  void SetPowered(int number, bool on);
  bool Powered(int number) const;

  // With the motor off, the monitor codes hold what was set into them.
  void SetMotorEnabled(bool enabled);
  bool MotorEnabled() const { return motorEnabled; }
  // Every station back to the factory image, the motors at rest, the clock at zero. A station
  // that is switched off stays off.
  void Reset();

 private:
  struct Station {
    int number = 1;
    RegisterImage image;
    MotorModel motor;
    bool powered = true;
  };
  Station* Find(int number);
  const Station* Find(int number) const;
  bool Hears(int stationNumber) const;  // a station of ours that is on, or the broadcast
  std::vector<Station*> Addressees(int stationNumber);
  Exchange HandleAscii(ByteView request, int forcedError);
  Exchange HandlePacked(ByteView request, int forcedError);
  int WriteError(const Station& station, FunctionCode code, std::uint16_t value) const;
  void ApplyWrite(Station& station, FunctionCode code, std::uint16_t value);
  void Refresh(Station& station);
  static void RecordError(const std::vector<Station*>& targets, int errorCode);

  CoreOptions options;              // as given
  std::vector<int> stationNumbers;  // in the order given
  std::vector<Station> stations;
  bool motorEnabled = true;
  std::int64_t elapsedMs = 0;
};

}  // namespace frenic_sim

#endif  // FRENIC_SIMULATOR_SIMULATOR_CORE_H
