/*
 * Turns the program's arguments into a CommandLine, stopping at the first thing wrong with a
 * message for the user. ParseCommandLine lets getopt_long split the arguments, passes values to
 * the small parsers above it, and checks the line settings together once all options are in, so
 * their order does not matter. The number, time and station parsers refuse trailing text instead
 * of ignoring it. CheckLineSettings and CheckStations take values already parsed, so the embedded
 * simulator can apply the same limits to options that never were text.
 */
#include "command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "fault_plan.h"

namespace frenic_sim {

namespace {

// The error messages and the usage text spell out 1..31 by hand, so a change here has to be made
// there too.
constexpr int kLowestStation = 1;
constexpr int kHighestStation = 31;
// Also listed by hand in CheckLineSettings' message and in the usage text.
constexpr int kSpeeds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

bool ParseUnsigned(std::string_view text, std::uint64_t* value) {
  if (text.empty()) return false;
  // Decimal digits alone pass: from_chars takes no leading space or sign for an unsigned type, and
  // reports a value beyond 64 bits as an error. Comparing `end` refuses "12x", but by then *value
  // already holds 12, so callers must not use it after false.
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return status == std::errc() && end == text.data() + text.size();
}

bool ParseInt(std::string_view text, int* value) {
  std::uint64_t parsed = 0;
  // The cap keeps the cast to int in range; the real limits, such as the list of speeds, are
  // checked by the callers or later. *value is unchanged on failure.
  if (!ParseUnsigned(text, &parsed) || parsed > 1000000) return false;
  *value = static_cast<int>(parsed);
  return true;
}

// The options, for getopt_long. Letters shared with frenic-poll mean the same there (-a -b -d
// -P -s -h -V); the others are frenic-sim's own and unused by frenic-poll.
enum OptionId : int {
  // Starts above any character code, so that these ids cannot collide with the option letters in
  // the same switch.
  kSeed = 1000,
  kTrace,
  kPace,
  kTurnaround,
  kNoLinkCommands,
  kNakZeros,
  kManualClock,
};
// The leading ':' makes getopt return ':' for a missing value instead of '?', which lets
// ParseCommandLine word the two errors differently. A ':' after a letter means that it takes a
// value.
constexpr char kShortOptions[] = ":a:b:d:P:s:D:L:c:F:hV";
const option kLongOptions[] = {
    {"stations", required_argument, nullptr, 'a'},
    {"baud", required_argument, nullptr, 'b'},
    {"data-bits", required_argument, nullptr, 'd'},
    {"parity", required_argument, nullptr, 'P'},
    {"stop-bits", required_argument, nullptr, 's'},
    {"device", required_argument, nullptr, 'D'},
    {"link", required_argument, nullptr, 'L'},
    {"control", required_argument, nullptr, 'c'},
    {"fault", required_argument, nullptr, 'F'},
    {"seed", required_argument, nullptr, kSeed},
    {"trace", optional_argument, nullptr, kTrace},  // --trace alone: standard error
    {"pace", no_argument, nullptr, kPace},
    {"turnaround", required_argument, nullptr, kTurnaround},
    {"no-link-commands", no_argument, nullptr, kNoLinkCommands},
    {"nak-zeros", no_argument, nullptr, kNakZeros},
    {"manual-clock", no_argument, nullptr, kManualClock},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// The option's name as the user wrote it, for messages.
std::string NameOf(int id) {
  // Searches by id, so a letter comes back as its long name: 'b' gives "--baud". The null check
  // skips the terminating entry, whose name cannot be appended to a string.
  for (const option& candidate : kLongOptions) {
    if (candidate.name != nullptr && candidate.val == id) return std::string("--") + candidate.name;
  }
  // Reached for letters that are not in the table: 'x' gives "-x". The '?' case in
  // ParseCommandLine relies on this form to tell unknown letters from known options.
  return std::string("-") + static_cast<char>(id);
}

bool ParseParity(std::string text, char* parity) {
  // Works on its own copy, so the caller's text keeps its case for the error message. The cast to
  // unsigned char is needed because tolower is undefined for negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text == "n" || text == "none") {
    *parity = 'N';
  } else if (text == "e" || text == "even") {
    *parity = 'E';
  } else if (text == "o" || text == "odd") {
    *parity = 'O';
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::int64_t> ParseMillisAsMicros(std::string_view text) {
  // Without a point, `point` is npos and substr(0, npos) yields the whole text.
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  std::uint64_t millis = 0;
  // An empty whole part is refused, so ".5" has to be written "0.5". Bounding millis here also
  // keeps the multiplication by 1000 below from overflowing.
  if (!ParseUnsigned(whole, &millis) || millis > kLongestTurnaroundMs) return std::nullopt;
  // "1." is refused, as is a fourth decimal, which microseconds could not hold.
  if (point != std::string_view::npos && (fraction.empty() || fraction.size() > 3)) {
    return std::nullopt;
  }
  std::uint64_t thousandths = 0;
  if (!fraction.empty() && !ParseUnsigned(fraction, &thousandths)) return std::nullopt;
  // Pads by the number of characters, not by the value, so leading zeros count: "5" becomes 500,
  // while "05" is read as 5 and becomes 50.
  for (std::size_t digits = fraction.size(); digits < 3; ++digits) thousandths *= 10;
  const std::uint64_t micros = millis * 1000 + thousandths;
  // Needed besides the check on millis: "10000.5" passes that one but comes to 10000500, above
  // 10000000.
  if (micros > kLongestTurnaroundMs * 1000) return std::nullopt;
  return static_cast<std::int64_t>(micros);
}

std::optional<std::vector<int>> ParseStationList(std::string_view text, std::string* error) {
  std::vector<int> stations;
  if (text.empty()) {
    *error = "no stations given (e.g. -a 1 or -a 1,2,5)";
    return std::nullopt;
  }
  // One turn for each item between commas. "1-4,7" adds 1 to 4, then goes round again with "7".
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t dash = item.find_first_of("-:");  // 1-4, or 1:4 as frenic-poll takes it
    int first = 0;
    int last = 0;
    // A single number is a range of one; the comma expression copies first to last and keeps the
    // condition true. In "1-4-5" the second half is "4-5", which ParseInt refuses.
    const bool parsed =
        dash == std::string_view::npos
            ? ParseInt(item, &first) && (last = first, true)
            : ParseInt(item.substr(0, dash), &first) && ParseInt(item.substr(dash + 1), &last);
    // An empty item also ends here, so "1,,2" and a trailing comma are errors. A range must run
    // upwards: "4-1" is refused.
    if (!parsed || first > last) {
      *error = "\"" + std::string(item) + "\" is not a station or a range like 1-4";
      return std::nullopt;
    }
    // Done before the range is expanded, so the loop below runs at most 31 times. With first <=
    // last known, checking the two ends covers everything between.
    if (first < kLowestStation || last > kHighestStation) {
      *error = "station " + std::string(item) + " is outside 1..31";
      return std::nullopt;
    }
    for (int station = first; station <= last; ++station) {
      // Catches overlaps between items as well as plain repeats: "1-3,2" fails at 2. The stations
      // otherwise keep the order in which they were given.
      if (std::find(stations.begin(), stations.end(), station) != stations.end()) {
        *error = "station " + std::to_string(station) + " is given twice";
        return std::nullopt;
      }
      stations.push_back(station);
    }
    if (comma == std::string_view::npos) break;
    text = text.substr(comma + 1);
  }
  return stations;
}

std::string CheckLineSettings(const LineSettings& line) {
  // Reports the first problem found, so a user with several sees them one at a time.
  if (std::find(std::begin(kSpeeds), std::end(kSpeeds), line.baud) == std::end(kSpeeds)) {
    return "speed " + std::to_string(line.baud) +
           " bit/s is not one of 1200 2400 4800 9600 19200 (or 38400 57600 115200)";
  }
  if (line.dataBits != 7 && line.dataBits != 8) return "data bits must be 7 or 8";
  if (line.parity != 'N' && line.parity != 'E' && line.parity != 'O') {
    return "parity must be N, E or O";
  }
  if (line.stopBits != 1 && line.stopBits != 2) return "stop bits must be 1 or 2";
  return {};
}

std::string CheckStations(const std::vector<int>& stations) {
  if (stations.empty()) return "no stations on the line";
  for (std::size_t i = 0; i < stations.size(); ++i) {
    if (stations[i] < kLowestStation || stations[i] > kHighestStation) {
      return "station " + std::to_string(stations[i]) + " is outside 1..31";
    }
    // Searches just the entries before i, so a station does not match itself and a repeat is
    // reported at its second place: for {1, 2, 1} that is i = 2.
    if (std::find(stations.begin(), stations.begin() + static_cast<std::ptrdiff_t>(i),
                  stations[i]) != stations.begin() + static_cast<std::ptrdiff_t>(i)) {
      return "station " + std::to_string(stations[i]) + " is given twice";
    }
  }
  return {};
}

bool ParseCommandLine(const std::vector<std::string>& arguments, CommandLine* commandLine,
                      std::string* error) {
  // Written to directly as options are read: fields without an option keep the caller's values,
  // and after a failure those already read stay changed.
  CommandLine& result = *commandLine;
  std::vector<std::string> copies;
  copies.reserve(arguments.size() + 1);
  // getopt takes argv[0] as the program's name and skips it; `arguments` starts with the first
  // real argument.
  copies.push_back("frenic-sim");
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into the strings in `copies`, so that vector must not change from here on.
  // getopt_long may reorder the pointers, which leaves the caller's arguments as they were.
  for (std::string& copy : copies) argv.push_back(copy.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  // getopt keeps its position in globals, so calls must not overlap in time.
  optind = 0;  // from the start, and getopt's state reset, on every call
  opterr = 0;  // the messages are ours
  int id = 0;
  while ((id = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, nullptr)) != -1) {
    // optarg is null for an option without a value, and a std::string cannot be made from null.
    const std::string text = optarg != nullptr ? optarg : "";
    switch (id) {
      case ':':
        *error = NameOf(optopt) + " needs a value (see --help)";
        return false;
      case '?': {
        // '?' covers two cases. For "--pace=3" optopt holds kPace, which has a long name, so the
        // option is known but takes no value. For "-x" NameOf gives back "-x" itself, and for an
        // unknown long option optopt is 0; both are reported as unknown.
        const bool known =
            optopt != 0 && NameOf(optopt) != std::string("-") + static_cast<char>(optopt);
        *error = known ? NameOf(optopt) + " takes no value"
                       : "unknown option \"" + std::string(argv[optind - 1]) + "\" (see --help)";
        return false;
      }
      case 'a': {
        std::optional<std::vector<int>> stations = ParseStationList(text, error);
        if (!stations) return false;
        // Replaces the list, so the last -a wins, whereas each -F adds a fault.
        result.stations = *stations;
        break;
      }
      case 'b':
        if (!ParseInt(text, &result.line.baud)) {
          *error = "speed \"" + text + "\" is not a number";
          return false;
        }
        break;
      case 'd':
        if (!ParseInt(text, &result.line.dataBits)) {
          *error = "data bits \"" + text + "\" is not a number";
          return false;
        }
        break;
      case 'P':
        if (!ParseParity(text, &result.line.parity)) {
          *error = "parity \"" + text + "\" is not none, even or odd (or N, E, O)";
          return false;
        }
        break;
      case 's':
        if (!ParseInt(text, &result.line.stopBits)) {
          *error = "stop bits \"" + text + "\" is not a number";
          return false;
        }
        break;
      case 'D':
        result.devicePath = text;
        break;
      case 'L':
        result.linkPath = text;
        break;
      case 'c':
        result.controlPath = text;
        break;
      case 'F':
        // Parsed here to report a bad setting at once; what is kept is the text.
        if (!ParseFault(text, error)) return false;
        result.faults.push_back(text);
        break;
      case kSeed:
        // Uses ParseUnsigned directly because a seed may take the full 64 bits, beyond ParseInt's
        // cap.
        if (!ParseUnsigned(text, &result.seed)) {
          *error = "seed \"" + text + "\" is not a number";
          return false;
        }
        break;
      case kTrace:
        result.trace = true;
        // The value has to be attached, as in --trace=PATH. In "--trace PATH" the path counts as a
        // separate argument and is refused after the loop. A later --trace alone clears an earlier
        // path.
        result.tracePath = text;
        break;
      case kPace:
        result.paceBytes = true;
        break;
      case kTurnaround: {
        const std::optional<std::int64_t> micros = ParseMillisAsMicros(text);
        if (!micros) {
          *error = "turnaround \"" + text + "\" is not 0 to " +
                   std::to_string(kLongestTurnaroundMs) + " ms (e.g. 1 or 0.5)";
          return false;
        }
        result.turnaroundMicros = *micros;
        break;
      }
      case kNoLinkCommands:
        result.allowLinkCommands = false;
        break;
      case kNakZeros:
        result.nakZeros = true;
        break;
      case kManualClock:
        result.manualClock = true;
        break;
      case 'h':
        // Sets a flag and reads on, so a mistake elsewhere on the line still makes the call fail.
        result.help = true;
        break;
      case 'V':
        result.version = true;
        break;
      default:
        break;
    }
  }
  // Whatever getopt_long did not take as an option starts at optind; no such arguments are
  // accepted.
  if (optind < argc) {
    *error = "\"" + std::string(argv[optind]) + "\" is not an option (see --help)";
    return false;
  }
  *error = CheckLineSettings(result.line);
  // An empty message means success, so *error is also cleared on a good line. Stations need no
  // second check, as ParseStationList has applied the same rules to an -a list.
  return error->empty();
}

std::string UsageText() {
  // A raw string: line breaks and spaces are printed as they stand, and a closing parenthesis
  // directly followed by a double quote would end it. The defaults quoted in it are typed by hand
  // and must follow those in CommandLine, such as station 1 and seed 1.
  return R"(Usage: frenic-sim [OPTIONS]

Simulates FRENIC5000G11S / P11S inverters on one serial line: answers the standard 16-byte
frames and the driver's packed frames, with a small motor behind each station.

Without --device it creates a pseudo-terminal pair in raw mode and prints the path of the end a
host opens, e.g.  frenic-sim: line /dev/pts/5 (9600 8E1), stations 1
It keeps that end open itself, so the line does not hang up between hosts.

Line:
  -a, --stations LIST     stations that answer: 1, or 1,2,5, or 1-4 or 1:4 (1..31; default 1)
  -b, --baud SPEED        1200 2400 4800 9600 19200 (also 38400 57600 115200; default 9600)
  -d, --data-bits N       7 or 8 (default 8)
  -P, --parity P          none, even or odd, or N, E, O (default even)
  -s, --stop-bits N       1 or 2 (default 1)
  -D, --device PATH       answer on this serial device instead of a pseudo-terminal
  -L, --link PATH         keep a symbolic link at PATH to the line, across hangup and reopen
      --pace              emulate the line at its speed and framing (1 start bit + data
                          bits + parity bit + stop bits a character): on a pseudo-terminal
                          a request counts as in when its characters would be; the reply
                          starts a turnaround later and goes out byte by byte
      --turnaround MS     with --pace: from a request's last character to its reply's
                          first (default 1; e.g. 0.5)

Inverter:
      --no-link-commands  H30 = 0: writes of S01, S05, S06 get NAK 76 (default H30 = 3)
      --nak-zeros         NAK replies with "00" at positions 9-10 (default: spaces)
      --manual-clock      the motor's clock moves only by the "advance" command

Faults (repeatable; seeded, so a run repeats):
  -F, --fault FAULT       KIND[=ARGUMENT][:PROBABILITY][@CODE[,CODE...]]
      --seed N            the fault generator's seed (default 1)
    drop                  no reply
    corrupt               the reply's check sum made wrong
    alter                 one bit of a read's value flipped, the check sum made to match
                          (a wrong value that passes every check)
    truncate[=N]          only the first N bytes of the reply (default: a drawn length)
    nak=CODE              NAK CODE instead of the reply, the request not carried out
                          (CODE 71..81 decimal, or 0x47..0x51)
    delay=MS              the reply held back MS milliseconds
    split[=GAP]           the reply in 2 to 4 pieces, GAP ms apart (default 5)
    echo                  the request sent back before the reply (a 2-wire adapter's echo)
    hangup[=MS]           the line vanishes instead of replying; back after MS ms, or on
                          "reopen" when MS is absent
    PROBABILITY is 0..1 (default 1); CODE is a function code (S05) or a group (M).
    e.g.  --fault drop:0.2  --fault nak=79@S05  --fault delay=300:0.1@M09  --fault echo

Control (commands one a line on standard input, and on the socket):
  -c, --control PATH      also take control commands on a Unix socket at PATH
    help | status | get [N:]CODE | set [N:]CODE=VALUE
    fault add FAULT | fault list | fault remove NUMBER | fault clear | seed N
    motor on|off | clock real|manual | advance MS | alarm [N:]CODE | factory
    station N off|on (off: station N answers nothing, its values kept) | hangup
    reopen | quit
    Each answer ends with a line "ok", or is one line "error: ...".

Output:
      --trace[=PATH]      one line per frame received and sent, to standard error or PATH:
                          time of day, "->" from the host or "<-" to it, the bytes in hex,
                          their fields decoded, and the faults that acted
  -h, --help              this text
  -V, --version           the version

It runs until "quit" or SIGINT / SIGTERM (the end of standard input does not stop it).
Exit status: 0 then; 2 for bad usage; 1 when the line or the socket cannot be opened.
)";
}

}  // namespace frenic_sim
