/*
 * Runs host requests and text commands against one shared set of stations, fault rules and
 * counters. A request is inspected, given a fault decision, handled by the core, shaped into what
 * the host will receive, and then counted. Commands read or change that same state, so their
 * effect shows from the next request on. Hangup and reopen are only handed back as a LineAction
 * for the caller to carry out. No lock is taken here, so calls from several threads must be
 * serialised by the caller, as the line server does with its mutex.
 */
#include "simulation.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace frenic_sim {

namespace {

// Line endings are stripped at the back only, which lets a command line be passed with its newline
// still on. The result is a view into the caller's characters and must not outlive them.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// The first word of `text`, and what follows it, trimmed.
std::pair<std::string_view, std::string_view> FirstWord(std::string_view text) {
  // Trimming first keeps leading blanks from producing an empty word. "fault add drop:0.2" splits
  // into "fault" and "add drop:0.2"; a single word leaves the second part empty.
  text = Trim(text);
  const std::size_t space = text.find_first_of(" \t");
  if (space == std::string_view::npos) return {text, {}};
  return {text.substr(0, space), Trim(text.substr(space + 1))};
}

// Takes an optional sign, then decimal or 0x digits: "0x64" is 100 and "-0x10" is -16. On failure
// *value is left as it was.
bool ParseNumber(std::string_view text, long long* value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  unsigned long long magnitude = 0;
  const auto [end, status] =
      std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // The end check refuses trailing characters such as "12a". The 32-bit limit on the magnitude
  // also guarantees that the negation below fits.
  if (status != std::errc() || end != text.data() + text.size() || magnitude > 0xFFFFFFFFull) {
    return false;
  }
  *value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  return true;
}

// Codes whose word is a signed number.
bool IsSigned(FunctionCode code) { return code == kS01 || code == kM09 || code == kM35; }

// Shows the number as a host would read it beside the raw word, for example "M09=-1000 (0xFC18)".
std::string ValueText(FunctionCode code, std::uint16_t value) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04X", value);
  const long long shown = IsSigned(code) ? static_cast<std::int16_t>(value) : value;
  return CodeName(code) + "=" + std::to_string(shown) + " (" + hex + ")";
}

std::string Hz(std::uint16_t hundredths, bool isSigned) {
  const int value = isSigned ? static_cast<std::int16_t>(hundredths) : hundredths;
  char text[32];
  // The sign is printed on its own because integer division loses it for small values: -50 / 100
  // is 0, yet the text must read "-0.50 Hz".
  std::snprintf(text, sizeof text, "%s%d.%02d Hz", value < 0 ? "-" : "", std::abs(value) / 100,
                std::abs(value) % 100);
  return text;
}

// The stations a line may carry; 99 is the broadcast, which no device is.
constexpr long long kLowestStation = 1;
constexpr long long kHighestStation = 31;

// Stations 1, 2 and 5 give "1,2,5"; an empty list gives an empty text.
std::string StationList(const std::vector<int>& stations) {
  std::string text;
  for (int station : stations) text += (text.empty() ? "" : ",") + std::to_string(station);
  return text;
}

ControlReply Fail(std::string text) {
  return ControlReply{false, std::move(text), LineAction::kNone};
}
ControlReply Done(std::string text, LineAction action = LineAction::kNone) {
  return ControlReply{true, std::move(text), action};
}

}  // namespace

// This text is separate from the matching in Control, so a verb added or changed there has to be
// entered here by hand.
std::string ControlHelp() {
  return "help                   this list\n"
         "status                 stations, motor, clock, faults, counters and the line\n"
         "get [N:]CODE           a value, e.g. get M09, get 2:M26\n"
         "set [N:]CODE=VALUE     a value as from the keypad, e.g. set S06=1, set F07=0x64\n"
         "fault add FAULT        a fault setting, as --fault takes it, e.g. fault add drop:0.2\n"
         "fault list             the fault settings, numbered\n"
         "fault remove NUMBER    one of them\n"
         "fault clear            all of them\n"
         "seed N                 restart the fault generator from N\n"
         "motor on|off           off: the monitor codes hold what is set into them\n"
         "clock real|manual      manual: time moves only by advance\n"
         "advance MS             move the clock MS milliseconds\n"
         "alarm [N:]CODE         trip with an alarm code; 0 resets the alarm\n"
         "station N off|on       power: off, station N answers nothing and keeps its values\n"
         "factory                every station back to its factory settings, the clock to zero\n"
         "hangup                 the line vanishes (the host sees its port fail)\n"
         "reopen                 the line comes back\n"
         "N: a station number; without it, the line's first station";
}

// Only the core member is moved from, so the seed and the clock mode can still be read from
// options.
Simulation::Simulation(SimulationOptions options)
    : core(std::move(options.core)), faults(options.seed), manualClock(options.manualClock) {}

// Stops at the first setting that does not parse. The rules before it have already been added and
// stay in force, so false does not mean that nothing changed.
bool Simulation::AddFaults(const std::vector<std::string>& settings, std::string* error) {
  for (const std::string& setting : settings) {
    std::optional<FaultRule> rule = ParseFault(setting, error);
    if (!rule) return false;
    faults.Add(std::move(*rule));
  }
  return true;
}

Received Simulation::Receive(ByteView request) {
  Received received;
  // Inspection comes before handling because the fault decision depends on what the request is,
  // and the core must be told of a forced NAK when it handles the request.
  const RequestInfo info = core.Inspect(request);
  const FaultDecision decision = faults.Decide(info);
  // A forced NAK takes the place of an answer the inverter would give; silence stays silence.
  const int forced = info.forUs && info.checkGood ? decision.nak : 0;
  // The exchange keeps the reply as the core gave it; the delivery is what remains of it for the
  // host once the faults have been applied.
  received.exchange = core.Handle(request, forced);
  received.delivery = faults.Shape(decision, request, received.exchange.reply);
  ++counters.requests;
  // Counted by what reaches the host: a reply that a fault removes entirely is silent. An echo
  // alone does not make a request answered.
  if (received.delivery.pieces.empty()) {
    ++counters.silent;
  } else {
    ++counters.answered;
  }
  const Bytes& reply = received.exchange.reply;
  // A NAK is either a full frame with kNak at its control position or the single byte that refuses
  // a packed write. The size is tested before the index, so an empty reply is never read.
  const bool nak = (reply.size() == kFrameLength && reply[kControlPos] == kNak) ||
                   (reply.size() == 1 && reply[0] == kNak);
  // The NAK is recognised in the core's reply, before shaping, but counted only if something is
  // sent.
  if (nak && !received.delivery.pieces.empty()) ++counters.naks;
  // Counts requests and not faults: two faults applied to one request add one.
  if (!decision.applied.empty()) ++counters.faulted;
  return received;
}

void Simulation::AdvanceRealTime(std::int64_t milliseconds) {
  // Under the manual clock the time passed in is dropped, not saved, so a return to the real clock
  // does not catch up.
  if (!manualClock) core.Advance(milliseconds);
}

std::string Simulation::Status(std::string_view lineState) const {
  std::ostringstream text;
  if (!lineState.empty()) text << lineState << "\n";
  // Tenths are cut off, not rounded: 12345 ms shows as "12.3 s".
  text << "clock " << (manualClock ? "manual" : "real") << ", " << core.ElapsedMs() / 1000 << "."
       << (core.ElapsedMs() % 1000) / 100 << " s; motor " << (core.MotorEnabled() ? "on" : "off")
       << "\n";
  for (int number : core.StationNumbers()) {
    const RegisterImage& image = core.Image(number);
    char bits[64];
    std::snprintf(bits, sizeof bits, "S06=0x%04X M14=0x%04X", image.Get(kS06), image.Get(kM14));
    // M05 holds a magnitude and M09 a signed value, so a motor running REV at 30 Hz shows command
    // 30.00 Hz and output -30.00 Hz.
    text << "station " << number << ": " << bits << " command " << Hz(image.Get(kM05), false)
         << " output " << Hz(image.Get(kM09), true) << " H30=" << image.Get(kH30)
         << " M26=" << image.Get(kM26);
    // The alarm comes from the motor itself and not from the M16 word in the image.
    if (core.Motor(number).Alarm() != 0) text << " alarm " << core.Motor(number).Alarm();
    if (!core.Powered(number)) text << " switched off";
    text << "\n";
  }
  text << "faults:";
  if (faults.Rules().empty()) text << " none";
  for (std::size_t i = 0; i < faults.Rules().size(); ++i) {
    // Numbers start at 1, matching what "fault list" prints and "fault remove" expects.
    text << " " << i + 1 << ") " << faults.Rules()[i].text;
  }
  text << "\nrequests " << counters.requests << ", answered " << counters.answered << ", silent "
       << counters.silent << ", NAK " << counters.naks << ", touched by faults "
       << counters.faulted;
  return text.str();
}

ControlReply Simulation::Control(std::string_view command, std::string_view lineState) {
  // Both parts are views into the command. Verbs must match exactly, lower case included, and each
  // branch below returns, so one call carries out one command.
  const auto [verb, rest] = FirstWord(command);

  // "[N:]CODE" -> station and code; the first station when N is left out.
  auto stationAndCode = [&](std::string_view text, int* station, FunctionCode* code,
                            std::string* error) {
    *station = core.StationNumbers().front();
    // The default taken above needs at least one station on the line. A station named before the
    // colon must exist, so callers can use the result to look up an image without checking again.
    if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
      long long number = 0;
      if (!ParseNumber(text.substr(0, colon), &number) ||
          !core.HasStation(static_cast<int>(number))) {
        *error = "no station \"" + std::string(text.substr(0, colon)) + "\" on this line";
        return false;
      }
      *station = static_cast<int>(number);
      text = text.substr(colon + 1);
    }
    const std::optional<FunctionCode> parsed = ParseCodeName(text);
    if (!parsed) {
      *error = "\"" + std::string(text) + "\" is not a function code (F E C P H A o S M, 00-49)";
      return false;
    }
    *code = *parsed;
    return true;
  };

  if (verb == "help") return Done(ControlHelp());
  if (verb == "status") return Done(Status(lineState));
  if (verb == "get") {
    int station = 0;
    FunctionCode code;
    std::string error;
    if (!stationAndCode(rest, &station, &code, &error)) return Fail(error);
    return Done(ValueText(code, core.Image(station).Get(code)));
  }
  if (verb == "set") {
    // Splitting at the equals sign and trimming both halves allows blanks around it: "set 2:S06 =
    // 1" gives "2:S06" and "1".
    const std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return Fail("set wants CODE=VALUE, e.g. set S06=1");
    int station = 0;
    FunctionCode code;
    std::string error;
    if (!stationAndCode(Trim(rest.substr(0, equals)), &station, &code, &error)) return Fail(error);
    long long value = 0;
    // The range covers signed and unsigned readings of a word: -1 and 65535 both store 0xFFFF.
    if (!ParseNumber(Trim(rest.substr(equals + 1)), &value) || value < -32768 || value > 0xFFFF) {
      return Fail("\"" + std::string(Trim(rest.substr(equals + 1))) +
                  "\" is not a 16-bit value (-32768..65535, or 0x0000..0xFFFF)");
    }
    core.SetValue(station, code, static_cast<std::uint16_t>(value));
    // The reply reads the word back from the image, so it shows what the station now holds and not
    // merely what was typed.
    return Done(ValueText(code, core.Image(station).Get(code)));
  }
  if (verb == "fault") {
    const auto [action, argument] = FirstWord(rest);
    if (action == "add") {
      std::string error;
      std::optional<FaultRule> rule = ParseFault(argument, &error);
      if (!rule) return Fail(error);
      faults.Add(std::move(*rule));
      // The count of rules after the addition serves as the new fault's number.
      return Done("fault " + std::to_string(faults.Rules().size()) + ": " + std::string(argument));
    }
    if (action == "clear") {
      faults.Clear();
      return Done("no faults");
    }
    if (action == "list") {
      std::string text;
      for (std::size_t i = 0; i < faults.Rules().size(); ++i) {
        if (!text.empty()) text += "\n";
        text += "fault " + std::to_string(i + 1) + ": " + faults.Rules()[i].text;
      }
      return Done(text.empty() ? "no faults" : text);
    }
    if (action == "remove") {
      long long number = 0;
      // The test for less than 1 must come first: 0 would turn into a huge index once 1 is
      // subtracted and the result made unsigned. Numbers are positions in the current list, not
      // lasting names.
      if (!ParseNumber(argument, &number) || number < 1 ||
          !faults.Remove(static_cast<std::size_t>(number - 1))) {
        return Fail("no fault \"" + std::string(argument) + "\" (see fault list)");
      }
      return Done("fault " + std::string(argument) + " removed");
    }
    return Fail("fault wants add FAULT, list, remove NUMBER or clear");
  }
  if (verb == "seed") {
    long long seed = 0;
    // ParseNumber limits the seed to 32 bits, although the generator is handed a 64-bit value.
    if (!ParseNumber(rest, &seed) || seed < 0) return Fail("seed wants a number");
    faults.Reseed(static_cast<std::uint64_t>(seed));
    return Done("seed " + std::string(rest));
  }
  if (verb == "motor") {
    if (rest != "on" && rest != "off") return Fail("motor wants on or off");
    core.SetMotorEnabled(rest == "on");
    return Done("motor " + std::string(rest));
  }
  if (verb == "clock") {
    if (rest != "real" && rest != "manual") return Fail("clock wants real or manual");
    // Only decides whether AdvanceRealTime has an effect from now on; the time already elapsed
    // stays.
    manualClock = rest == "manual";
    return Done("clock " + std::string(rest));
  }
  if (verb == "advance") {
    long long milliseconds = 0;
    if (!ParseNumber(rest, &milliseconds) || milliseconds < 0) {
      return Fail("advance wants milliseconds, e.g. advance 500");
    }
    // Goes straight to the core, so it works under either clock; under the real clock the step
    // comes on top of the time that passes by itself.
    core.Advance(milliseconds);
    return Done("clock at " + std::to_string(core.ElapsedMs()) + " ms");
  }
  if (verb == "alarm") {
    // The station prefix is parsed here because stationAndCode expects a function code after the
    // colon, while this command has a number there: "alarm 2:5" trips station 2 with alarm 5,
    // "alarm 5" the first station.
    int station = core.StationNumbers().front();
    std::string_view codeText = rest;
    if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
      long long number = 0;
      if (!ParseNumber(rest.substr(0, colon), &number) ||
          !core.HasStation(static_cast<int>(number))) {
        return Fail("no station \"" + std::string(rest.substr(0, colon)) + "\" on this line");
      }
      station = static_cast<int>(number);
      codeText = rest.substr(colon + 1);
    }
    long long alarm = 0;
    // An alarm must fit the 16-bit word M16. A bare "alarm" fails here too, as empty text is no
    // number, so it cannot be taken for a reset.
    if (!ParseNumber(codeText, &alarm) || alarm < 0 || alarm > 0xFFFF) {
      return Fail("alarm wants an alarm code (0 resets)");
    }
    if (alarm == 0) {
      core.ResetAlarm(station);
      return Done("station " + std::to_string(station) + " alarm reset");
    }
    core.Trip(station, static_cast<int>(alarm));
    return Done("station " + std::to_string(station) + " tripped, alarm " + std::to_string(alarm));
  }
  if (verb == "station") {
    const auto [numberText, power] = FirstWord(rest);
    if (numberText.empty()) return Fail("station wants a number and off or on, e.g. station 2 off");
    long long number = 0;
    // The range is checked before the conversion to int, and a number no line can carry gets a
    // different message from one that is merely absent here.
    if (!ParseNumber(numberText, &number) || number < kLowestStation || number > kHighestStation) {
      return Fail("station \"" + std::string(numberText) + "\" is not a station number (1..31)");
    }
    const int station = static_cast<int>(number);
    if (!core.HasStation(station)) {
      return Fail("no station " + std::to_string(station) + " on this line (stations " +
                  StationList(core.StationNumbers()) + ")");
    }
    // A missing second word is empty and is refused here as well. Power is switched only after all
    // the checks have passed.
    if (power != "off" && power != "on") {
      return Fail("station " + std::to_string(station) + " wants off or on, e.g. station " +
                  std::to_string(station) + " off");
    }
    core.SetPowered(station, power == "on");
    return Done("station " + std::to_string(station) + " " + std::string(power));
  }
  if (verb == "factory") {
    // Only the core is reset: the fault rules, the request counters and the choice of real or
    // manual clock stay as they are.
    core.Reset();
    return Done("factory settings");
  }
  // Nothing in the simulation changes for these two. The text already speaks of the action as
  // done, so the caller should act on the LineAction before passing the reply on.
  if (verb == "hangup") return Done("line hung up", LineAction::kHangup);
  if (verb == "reopen") return Done("line reopened", LineAction::kReopen);
  // Blank input ends up here, since trimming leaves an empty verb.
  if (verb.empty()) return Fail("no command (try help)");
  return Fail("unknown command \"" + std::string(verb) + "\" (try help)");
}

}  // namespace frenic_sim
