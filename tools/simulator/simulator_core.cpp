/*
 * Turns one complete request into reply bytes while keeping a register image and a motor for each
 * station. Handle picks the path by the first byte, and Inspect then classifies the frame and
 * decides whether a station here hears it before anything is changed. Both paths judge a write
 * with WriteError and store it with ApplyWrite, while a packed read is rebuilt as a standard frame
 * and sent through HandleAscii. The image and the motor must agree, so changes to a motor or a
 * written value are followed by a publish of the motor into the image, which is skipped while the
 * motor is disabled.
 */
#include "simulator_core.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "function_code_defaults.h"
#include "packed_frame.h"

namespace frenic_sim {

namespace {

constexpr std::uint16_t kLinkFrequencyBit = 1u << 0;       // H30: S01 and S05 may be written
constexpr std::uint16_t kLinkRunBit = 1u << 1;             // H30: S06 may be written
constexpr std::uint16_t kHighestFrequencyCommand = 40000;  // S05: 400.00 Hz
// Bounds the magnitude, so it holds for both signs of the signed value.
constexpr int kPerUnitLimit = 20000;                       // S01

bool IsDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Gives -1 when either byte is not a digit, so "07" is 7 and "0x" is -1. It reads pos and pos + 1
// without a length check; the caller must have checked the frame's size.
int TwoDigits(ByteView frame, std::size_t pos) {
  if (!IsDigit(frame[pos]) || !IsDigit(frame[pos + 1])) return -1;
  return (frame[pos] - '0') * 10 + (frame[pos + 1] - '0');
}

bool IsKnownCommand(std::uint8_t command) {
  return command == 'R' || command == 'W' || command == 'A' || command == 'E';
}

bool IsWrite(std::uint8_t command) { return command == 'W' || command == 'A'; }

// Reads fixed positions, so the frame must already have its full length; Inspect ensures that by
// giving kAscii to no other size.
bool HasFormatError(ByteView request) {
  unsigned data = 0;
  return request[kControlPos] != kEnq || request[kEtxPos] != kEtx ||
         TwoDigits(request, kStationPos) < 0 || TwoDigits(request, kNumberPos) < 0 ||
         request[kPolarityPos] != ' ' || !ParseHex(request, kDataPos, 4, &data);
}

// A code exists when its setting group's table lists it; S and M know every number 00..49.
std::optional<FunctionCode> ExistingCode(int group, int number) {
  // The -1 that TwoDigits returns for bad digits is turned away here, before it can index
  // anything.
  if (group < 0 || group >= kGroupCount || number < 0 || number >= kNumbersPerGroup) {
    return std::nullopt;
  }
  const FunctionCode code{group, number};
  if (IsSettingGroup(group) && FindDefault(code) == nullptr) return std::nullopt;
  return code;
}

std::optional<FunctionCode> AsciiCode(ByteView request) {
  return ExistingCode(GroupOfLetter(static_cast<char>(request[kGroupPos])),
                      TwoDigits(request, kNumberPos));
}

std::optional<FunctionCode> PackedCode(unsigned area, unsigned address) {
  // Compared while still unsigned, so a huge address cannot turn into a negative or small int in
  // the casts below.
  if (area >= kGroupCount || address >= kNumbersPerGroup) return std::nullopt;
  return ExistingCode(static_cast<int>(area), static_cast<int>(address));
}

// M09 and M35 go out as a sign and a magnitude; every other code as its 16 bits.
bool SentAsSignAndMagnitude(FunctionCode code) { return code == kM09 || code == kM35; }

}  // namespace

SimulatorCore::SimulatorCore(CoreOptions settings) : options(std::move(settings)) {
  // Repeats are dropped and the first occurrence keeps its place: {2, 1, 2} becomes {2, 1}. The
  // order matters because the first station takes frames whose station bytes are unreadable.
  for (int number : options.stations) {
    if (std::find(stationNumbers.begin(), stationNumbers.end(), number) == stationNumbers.end()) {
      stationNumbers.push_back(number);
    }
  }
  // At least one station must exist, since front() is called on these lists without a check.
  if (stationNumbers.empty()) stationNumbers.push_back(1);
  Reset();
}

// Builds the new stations beside the old ones, because Find still has to see the old ones to carry
// their power state over. In the constructor there are none yet, so all start powered. Station
// pointers obtained earlier are invalid afterwards, and motorEnabled is left as it was.
void SimulatorCore::Reset() {
  std::vector<Station> fresh;
  for (int number : stationNumbers) {
    Station station;
    station.number = number;
    station.image = FactoryImage(options.allowLinkCommands);
    if (const Station* before = Find(number)) station.powered = before->powered;
    fresh.push_back(station);
  }
  stations = std::move(fresh);
  elapsedMs = 0;
  for (Station& station : stations) Refresh(station);
}

bool SimulatorCore::HasStation(int number) const { return Find(number) != nullptr; }

bool SimulatorCore::Hears(int stationNumber) const {
  // True even when every station is off; the list from Addressees is then empty, and callers must
  // cope with that.
  if (stationNumber == kBroadcastStation) return true;
  const Station* station = Find(stationNumber);
  return station != nullptr && station->powered;
}

void SimulatorCore::SetPowered(int number, bool on) { Find(number)->powered = on; }
bool SimulatorCore::Powered(int number) const { return Find(number)->powered; }

SimulatorCore::Station* SimulatorCore::Find(int number) {
  for (Station& station : stations) {
    if (station.number == number) return &station;
  }
  return nullptr;
}

const SimulatorCore::Station* SimulatorCore::Find(int number) const {
  for (const Station& station : stations) {
    if (station.number == number) return &station;
  }
  return nullptr;
}

const RegisterImage& SimulatorCore::Image(int number) const { return Find(number)->image; }
const MotorModel& SimulatorCore::Motor(int number) const { return Find(number)->motor; }

void SimulatorCore::SetValue(int number, FunctionCode code, std::uint16_t value) {
  Station* station = Find(number);
  station->image.Set(code, value);
  Refresh(*station);
}

void SimulatorCore::Trip(int number, int alarmCode) {
  Station* station = Find(number);
  station->motor.Trip(alarmCode);
  Refresh(*station);
}

void SimulatorCore::ResetAlarm(int number) {
  Station* station = Find(number);
  station->motor.ResetAlarm();
  Refresh(*station);
}

void SimulatorCore::SetMotorEnabled(bool enabled) {
  motorEnabled = enabled;
  for (Station& station : stations) Refresh(station);
}

// Copies the motor's state into the image's monitor codes. With the motor disabled it does
// nothing, which is what lets a value set by hand stay there.
void SimulatorCore::Refresh(Station& station) {
  if (motorEnabled) station.motor.Publish(station.image);
}

void SimulatorCore::Advance(std::int64_t milliseconds) {
  if (milliseconds <= 0) return;
  // Counted before the motor check, so the clock runs on with the motor disabled. Zero and
  // negative steps never reach it.
  elapsedMs += milliseconds;
  if (!motorEnabled) return;
  for (Station& station : stations) {
    if (!station.powered) continue;  // switched off: everything waits for it to come back
    // The motor moves first and is published after, so the image shows the state at the end of the
    // step.
    station.motor.Advance(station.image, milliseconds);
    station.motor.Publish(station.image);
  }
}

// The pointers lead into the stations vector and last until Reset replaces it. A single named
// station is returned without a look at its power, because the handlers have already left when
// forUs is false.
std::vector<SimulatorCore::Station*> SimulatorCore::Addressees(int stationNumber) {
  std::vector<Station*> targets;
  if (stationNumber == kBroadcastStation) {
    for (Station& station : stations) {
      if (station.powered) targets.push_back(&station);
    }
  } else if (Station* station = Find(stationNumber)) {
    targets.push_back(station);
  }
  return targets;
}

void SimulatorCore::RecordError(const std::vector<Station*>& targets, int errorCode) {
  for (Station* station : targets) {
    station->image.Set(kM26, static_cast<std::uint16_t>(errorCode));
  }
}

RequestInfo SimulatorCore::Inspect(ByteView request) const {
  RequestInfo info;
  if (request.empty()) return info;
  if (request[0] == kSoh) {
    // A frame that starts with SOH but has the wrong length stays kOther with forUs false, and
    // HandleAscii then answers it with nothing.
    if (request.size() != kFrameLength) return info;
    info.kind = FrameKind::kAscii;
    info.station = TwoDigits(request, kStationPos);
    info.command = static_cast<char>(request[kCommandPos]);
    info.code = AsciiCode(request);
    info.checkGood = SumDigitsMatch(request);
    // A frame whose station bytes are not digits is taken by the line's first station.
    const int taker = info.station < 0 ? stationNumbers.front() : info.station;
    info.forUs = Hears(taker);
    // HasStation has to come first, as Powered dereferences what Find returns.
    info.toStationOff = HasStation(taker) && !Powered(taker);
    return info;
  }
  const std::optional<PackedRequest> packed = ParsePacked(request);
  if (!packed) return info;
  info.kind = FrameKind::kPacked;
  info.station = packed->station;
  info.command = packed->access == kPackedWrite ? 'W' : 'R';
  info.code = PackedCode(packed->area, packed->address);
  info.checkGood = PackedCheckMatches(request);
  info.forUs = Hears(info.station);
  info.toStationOff = HasStation(info.station) && !Powered(info.station);
  return info;
}

// An empty request goes down the packed path, where Inspect leaves it as kOther and no reply
// results.
Exchange SimulatorCore::Handle(ByteView request, int forcedError) {
  if (!request.empty() && request[0] == kSoh) return HandleAscii(request, forcedError);
  return HandlePacked(request, forcedError);
}

// Returns the first refusal, or 0 when the write may go ahead; nothing is changed. The order
// decides the code: S05 = 40001 with H30 bit 0 clear gives the link priority error, not the range
// error.
int SimulatorCore::WriteError(const Station& station, FunctionCode code,
                              std::uint16_t value) const {
  const std::uint16_t link = station.image.Get(kH30);
  if (code.group == kMonitorGroup) return kErrorWriteRefused;
  if ((code == kS01 || code == kS05) && (link & kLinkFrequencyBit) == 0) {
    return kErrorLinkPriority;
  }
  if (code == kS06 && (link & kLinkRunBit) == 0) return kErrorLinkPriority;
  if (code == kS05 && value > kHighestFrequencyCommand) return kErrorOutOfRange;
  // Read as signed: 0xB1E0 is -20000 and passes, 0xB1DF is -20001 and is refused.
  if (code == kS01 && std::abs(static_cast<std::int16_t>(value)) > kPerUnitLimit) {
    return kErrorOutOfRange;
  }
  // The setting groups: read-only codes, the writable range, codes that wait for a stop.
  if (const CodeDefault* entry = FindDefault(code)) {
    // A motor coasting down with no command counts as turning, and so does one commanded to run
    // that has not yet left zero.
    const bool turning =
        station.motor.OutputHz() != 0 || TargetHz(station.image, station.motor.Alarm() != 0) != 0;
    return DefaultWriteError(*entry, value, turning);
  }
  return 0;
}

void SimulatorCore::ApplyWrite(Station& station, FunctionCode code, std::uint16_t value) {
  // Read before the new value overwrites it, since the alarm reset acts on the bit's rising edge:
  // writing S06 again with the bit still set resets nothing.
  const std::uint16_t before = station.image.Get(code);
  station.image.Set(code, value);
  const bool resetRises = code == kS06 && (value & kRunAlarmReset) && !(before & kRunAlarmReset);
  if (resetRises) station.motor.ResetAlarm();
  Refresh(station);
}

Exchange SimulatorCore::HandleAscii(ByteView request, int forcedError) {
  Exchange exchange;
  exchange.request = Inspect(request);
  const RequestInfo& info = exchange.request;
  if (info.kind != FrameKind::kAscii || !info.forUs) return exchange;

  // Inspect judged an unreadable station number by the first station, so the same one is the
  // target here and can answer with the format error.
  std::vector<Station*> targets =
      info.station < 0 ? std::vector<Station*>{&stations.front()} : Addressees(info.station);
  if (!info.checkGood) {
    exchange.errorCode = kErrorChecksum;
    // With unreadable station bytes no station was named, so none records the error.
    if (info.station >= 0) RecordError(targets, kErrorChecksum);
    return exchange;
  }
  const bool broadcast = info.station == kBroadcastStation;
  const EchoedFields fields = EchoedFieldsOf(request);
  const std::uint8_t command = request[kCommandPos];

  int error = 0;
  if (HasFormatError(request)) {
    error = kErrorFormat;
  } else if (!IsKnownCommand(command)) {
    // 'E' needs no existing code, but its number must still be two digits to get past the format
    // check.
    error = kErrorCommand;
  } else if (command != 'E' && !info.code) {
    error = kErrorNoSuchCode;
  } else if (IsWrite(command)) {
    unsigned data = 0;
    // The result can be ignored because HasFormatError has already parsed these four digits.
    ParseHex(request, kDataPos, 4, &data);
    // Each addressee judges the write by its own settings; a broadcast is applied where allowed.
    for (Station* station : targets) {
      const int refused = WriteError(*station, *info.code, static_cast<std::uint16_t>(data));
      if (refused != 0) {
        station->image.Set(kM26, static_cast<std::uint16_t>(refused));
        // In a broadcast the last refusal is the one reported, while each refusing station has its
        // own code in M26.
        error = refused;
      } else if (forcedError == 0) {
        ApplyWrite(*station, *info.code, static_cast<std::uint16_t>(data));
      }
    }
    // Leaves before RecordError below, which would put the refusal into M26 of broadcast stations
    // that accepted the write.
    if (error != 0) {
      exchange.errorCode = error;
      if (!broadcast) exchange.reply = BuildNak(fields, error, options.nakPadding);
      return exchange;
    }
  }
  if (error == 0) error = forcedError;
  if (error != 0) {
    exchange.errorCode = error;
    RecordError(targets, error);
    if (!broadcast) exchange.reply = BuildNak(fields, error, options.nakPadding);
    return exchange;
  }

  // Done before the broadcast return, so a broadcast 'E' reaches all powered stations.
  if (command == 'E') {
    for (Station* station : targets) {
      station->motor.ResetAlarm();
      Refresh(*station);
    }
  }
  // Also protects targets.front() below, as a broadcast may have no targets.
  if (broadcast) return exchange;
  if (command == 'R') {
    const FunctionCode code = *info.code;
    const std::uint16_t value = targets.front()->image.Get(code);
    const auto asSigned = static_cast<std::int16_t>(value);
    // M09 holding 0xF448 is -3000 and goes out as '-' with 3000 (0x0BB8); another code holding
    // 0xF448 goes out as a space and F448.
    if (SentAsSignAndMagnitude(code) && asSigned < 0) {
      exchange.reply = BuildAck(fields, '-', static_cast<std::uint16_t>(-asSigned));
    } else {
      exchange.reply = BuildAck(fields, ' ', value);
    }
  } else {
    // Echoes the data characters of the request, not what the register now holds.
    exchange.reply = BuildAck(fields, ' ', &request[kDataPos]);
  }
  return exchange;
}

// Reads are translated into a standard request; writes are handled here, all or nothing for each
// station.
Exchange SimulatorCore::HandlePacked(ByteView request, int forcedError) {
  Exchange exchange;
  exchange.request = Inspect(request);
  const RequestInfo& info = exchange.request;
  if (info.kind != FrameKind::kPacked || !info.forUs) return exchange;
  std::vector<Station*> targets = Addressees(info.station);
  if (!info.checkGood) {
    exchange.errorCode = kErrorChecksum;
    RecordError(targets, kErrorChecksum);
    return exchange;
  }
  const PackedRequest packed = *ParsePacked(request);
  const bool broadcast = info.station == kBroadcastStation;

  if (packed.access == kPackedRead) {
    if (broadcast) return exchange;
    // The reply is the one the matching standard read gets; a code outside the groups or
    // numbers still names itself as well as two digits and one letter can.
    const char letter = packed.area < kGroupCount ? kGroupLetters[packed.area] : '?';
    // Address 300 becomes 99, which is still beyond the last number, 49, and so still names no
    // code.
    const int number = static_cast<int>(std::min(packed.address, 99u));
    // The '0' fill also supplies the four data digits, without which the format check would refuse
    // the read.
    Bytes standard(kFrameLength, '0');
    const EchoedFields fields = FieldsFor(info.station, 'R', letter, number);
    standard[0] = kSoh;
    standard[kStationPos] = fields.station[0];
    standard[kStationPos + 1] = fields.station[1];
    standard[kControlPos] = kEnq;
    standard[kCommandPos] = 'R';
    standard[kGroupPos] = fields.group;
    standard[kNumberPos] = fields.number[0];
    standard[kNumberPos + 1] = fields.number[1];
    standard[kPolarityPos] = ' ';
    standard[kEtxPos] = kEtx;
    // Must follow the last field change, or HandleAscii would find a wrong sum and stay silent.
    SetSumDigits(standard);
    Exchange answered = HandleAscii(standard, forcedError);
    // HandleAscii described the rebuilt frame as kAscii; the caller is to see the packed request
    // that really came.
    answered.request = info;
    return answered;
  }

  int error = 0;
  for (Station* station : targets) {
    int refused = 0;
    // Checks the whole block before anything is written, so a refused third word leaves the first
    // two unwritten as well. A block may run off the group: three words from address 48 reach 50
    // and are refused as no such code.
    for (unsigned i = 0; i < packed.count && refused == 0; ++i) {
      const std::optional<FunctionCode> code = PackedCode(packed.area, packed.address + i);
      refused = code ? WriteError(*station, *code, packed.words[i]) : kErrorNoSuchCode;
    }
    if (refused == 0) refused = forcedError;
    if (refused != 0) {
      station->image.Set(kM26, static_cast<std::uint16_t>(refused));
      error = refused;
      // The other stations of a broadcast are still judged and may accept the block.
      continue;
    }
    for (unsigned i = 0; i < packed.count; ++i) {
      // The code can be dereferenced because the first loop found one for every word.
      ApplyWrite(*station, *PackedCode(packed.area, packed.address + i), packed.words[i]);
    }
  }
  exchange.errorCode = error;
  // The packed reply to a write is a single byte; the reason for a NAK is found in M26 and
  // errorCode.
  if (!broadcast) exchange.reply = Bytes{error == 0 ? kAck : kNak};
  return exchange;
}

}  // namespace frenic_sim
