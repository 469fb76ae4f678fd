// frenic-sim's options: the station list, line settings, and the mistakes a user makes.
#include "command_line.h"

#include <gtest/gtest.h>

#include <optional>

namespace frenic_sim {
namespace {

// Accepted lists are expanded in the order written, so "1-4,7" gives 1, 2, 3, 4, 7. A station
// named twice is refused, also when one mention lies inside a range, as in "1-3,2".
TEST(StationList, GoodAndBad) {
  struct Case {
    const char* text;
    std::vector<int> stations;  // empty: refused
  };
  const Case cases[] = {
      {"1", {1}},
      {"1,2,5", {1, 2, 5}},
      {"1-4,7", {1, 2, 3, 4, 7}},
      {"1:3,7", {1, 2, 3, 7}},  // the range as frenic-poll -a writes it
      {"31", {31}},
      {"0", {}},
      {"32", {}},
      {"99", {}},  // broadcast is not a station
      {"", {}},
      {"1,,2", {}},
      {"a", {}},
      {"4-2", {}},
      {"4:2", {}},    // backwards in either spelling
      {"1-2:3", {}},  // one range has two ends
      {"1,1", {}},
      {"1-3,2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<std::vector<int>> stations = ParseStationList(c.text, &error);
    // An empty expected list stands for refusal, so a refused text must give no value at all and
    // also leave a message in error.
    if (c.stations.empty()) {
      EXPECT_FALSE(stations);
      EXPECT_FALSE(error.empty());
    } else {
      ASSERT_TRUE(stations) << error;
      EXPECT_EQ(c.stations, *stations);
    }
  }
}

// The argument list holds options only, without a program name in front, so an empty list is a
// valid command line that leaves the defaults standing.
TEST(CommandLineOptions, Defaults) {
  CommandLine commandLine;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({}, &commandLine, &error)) << error;
  EXPECT_EQ("9600 8E1", DescribeLine(commandLine.line));
  EXPECT_EQ(std::vector<int>{1}, commandLine.stations);
  EXPECT_TRUE(commandLine.devicePath.empty());
  EXPECT_TRUE(commandLine.allowLinkCommands);
  EXPECT_FALSE(commandLine.trace);
}

// The arguments mix the accepted spellings on purpose: a short option with its value apart (-b
// 19200) or attached (-d7), and a long one with its value after an equals sign or as the next
// argument.
TEST(CommandLineOptions, EveryOption) {
  CommandLine commandLine;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"-b",
                                "19200",
                                "-d7",
                                "-P",
                                "odd",
                                "--stop-bits=2",
                                "-a",
                                "1,2",
                                "--device",
                                "/dev/ttyUSB0",
                                "--link",
                                "/tmp/inverter",
                                "-c",
                                "/tmp/sim.sock",
                                "--fault",
                                "drop:0.2",
                                "-F",
                                "echo",
                                "--seed",
                                "42",
                                "--trace=/tmp/trace.txt",
                                "--pace",
                                "--no-link-commands",
                                "--nak-zeros",
                                "--manual-clock"},
                               &commandLine, &error))
      << error;
  // The line reads as baud, data bits, parity letter, stop bits: -b 19200, -d7, -P odd and
  // --stop-bits=2 together give "19200 7O2".
  EXPECT_EQ("19200 7O2", DescribeLine(commandLine.line));
  EXPECT_EQ((std::vector<int>{1, 2}), commandLine.stations);
  EXPECT_EQ("/dev/ttyUSB0", commandLine.devicePath);
  EXPECT_EQ("/tmp/inverter", commandLine.linkPath);
  EXPECT_EQ("/tmp/sim.sock", commandLine.controlPath);
  // The fault option may be repeated. --fault and -F add to the same list, in the order given,
  // rather than the last one replacing the first.
  EXPECT_EQ((std::vector<std::string>{"drop:0.2", "echo"}), commandLine.faults);
  EXPECT_EQ(42u, commandLine.seed);
  EXPECT_TRUE(commandLine.trace);
  EXPECT_EQ("/tmp/trace.txt", commandLine.tracePath);
  EXPECT_TRUE(commandLine.paceBytes);
  // This option switches off something that is on by default; the other switches here turn
  // something on.
  EXPECT_FALSE(commandLine.allowLinkCommands);
  EXPECT_TRUE(commandLine.nakZeros);
  EXPECT_TRUE(commandLine.manualClock);
}

// Both the word and its first letter are taken, in upper or lower case, and each ends up as the
// one capital letter the line settings hold.
TEST(CommandLineOptions, ParityAsTheHelpGivesIt) {
  const std::pair<const char*, char> cases[] = {{"none", 'N'}, {"even", 'E'}, {"odd", 'O'},
                                                {"N", 'N'},    {"e", 'E'},    {"ODD", 'O'}};
  for (const auto& [text, parity] : cases) {
    SCOPED_TRACE(text);
    CommandLine commandLine;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"-P", text}, &commandLine, &error)) << error;
    EXPECT_EQ(parity, commandLine.line.parity);
  }
}

// getopt keeps its position in global variables. If the second call began where the first one
// ended, it would see neither -V nor -a3, leaving version unset and the stations at their default
// of 1.
TEST(CommandLineOptions, VersionAndRepeatedCalls) {
  for (int call = 0; call < 2; ++call) {  // getopt's state does not carry over
    CommandLine commandLine;
    std::string error;
    ASSERT_TRUE(ParseCommandLine({"-V", "-a3"}, &commandLine, &error)) << error;
    EXPECT_TRUE(commandLine.version);
    EXPECT_EQ(std::vector<int>{3}, commandLine.stations);
  }
}

// The value of --trace is optional and counts only when attached with an equals sign. The "-b"
// that follows is therefore an option of its own and not the trace file's name, which the baud of
// 4800 confirms.
TEST(CommandLineOptions, TraceAloneGoesToStandardError) {
  CommandLine commandLine;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"--trace", "-b", "4800"}, &commandLine, &error)) << error;
  EXPECT_TRUE(commandLine.trace);
  EXPECT_TRUE(commandLine.tracePath.empty());
  EXPECT_EQ(4800, commandLine.line.baud);
}

TEST(CommandLineOptions, MistakesAreBadUsage) {
  struct Case {
    std::vector<std::string> arguments;
    // A piece of the message that must appear, so that a case cannot pass by being refused for
    // some other reason.
    const char* inError;
  };
  // The pairs keep kinds of mistake apart: "-b" alone lacks its value, "fast" is not a number, and
  // 9601 is a number that is not accepted as a baud rate. "--seed -1" shows that a value starting
  // with a dash is still read as the value and refused as a seed.
  const Case cases[] = {
      {{"--bogus"}, "unknown option"},
      {{"-x"}, "unknown option"},
      {{"stray"}, "not an option"},
      {{"-f", "drop"}, "unknown option"},  // -f is frenic-poll's output format: not taken here
      {{"-b"}, "needs a value"},
      {{"-b", "9601"}, "9601"},
      {{"-b", "fast"}, "not a number"},
      {{"-d", "6"}, "data bits"},
      {{"-P", "X"}, "parity"},
      {{"--parity=mark"}, "none, even or odd"},
      {{"-s", "3"}, "stop bits"},
      {{"-a", "40"}, "outside 1..31"},
      {{"--fault", "explode"}, "unknown fault"},
      {{"--pace=yes"}, "takes no value"},
      {{"--seed", "-1"}, "seed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    CommandLine commandLine;
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.arguments, &commandLine, &error));
    EXPECT_NE(std::string::npos, error.find(c.inError)) << error;
  }
}

// The usage text is written for people, so a new option or fault kind has to be added to this list
// by hand to be covered. The search is for a substring anywhere in the text, not for a whole word.
TEST(CommandLineOptions, UsageNamesEveryOptionAndFaultKind) {
  const std::string usage = UsageText();
  for (const char* word : {"--stations",  "--baud",         "--data-bits",
                           "--parity",    "--stop-bits",    "--device",
                           "--link",      "--pace",         "--no-link-commands",
                           "--nak-zeros", "--manual-clock", "--fault",
                           "--seed",      "--control",      "--trace",
                           "--help",      "--version",      "drop",
                           "corrupt",     "truncate",       "nak=CODE",
                           "delay=MS",    "split",          "echo",
                           "hangup",      "alter",          "fault add",
                           "reopen",      "quit",           "station N off|on"}) {
    EXPECT_NE(std::string::npos, usage.find(word)) << word;
  }
}

// --turnaround MS: the paced line's time from a request's last character to its reply's first.
TEST(CommandLineTurnaround, MillisecondsWithUpToThreeDecimals) {
  struct Case {
    const char* text;
    // No value means the text is refused, which is different from 0: a turnaround of "0" is
    // accepted.
    std::optional<std::int64_t> micros;
  };
  // The decimals are thousandths of a millisecond, filled up to three places: "2.25" is 2 ms and
  // 250 microseconds, 2250 in all, and "0.001" is the smallest step, 1. The upper limit is
  // inclusive, so 10000 passes and 10000.001 does not.
  const Case cases[] = {
      {"1", 1000},       {"0", 0},       {"0.5", 500},
      {"2.25", 2250},    {"0.001", 1},   {"10000", 10000000},  // the longest
      {"10000.001", {}},                                       // past the longest
      {"", {}},          {".", {}},      {"1.", {}},           // no digits after the point
      {".5", {}},        {"1.2345", {}},                       // finer than a microsecond
      {"-1", {}},        {"1e3", {}},    {"1,5", {}},
      {"fast", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.micros, ParseMillisAsMicros(c.text));
  }
}

TEST(CommandLineTurnaround, SetByTheOptionAndCheckedThere) {
  CommandLine commandLine;
  std::string error;
  // Read before anything is parsed, so this is the value a new CommandLine starts with.
  EXPECT_EQ(kDefaultTurnaroundMicros, commandLine.turnaroundMicros);
  ASSERT_TRUE(ParseCommandLine({"--pace", "--turnaround", "0.5"}, &commandLine, &error)) << error;
  EXPECT_EQ(500, commandLine.turnaroundMicros);
  // The same CommandLine is parsed into again, so the 3000 expected next must have replaced the
  // 500 from the call before.
  ASSERT_TRUE(ParseCommandLine({"--turnaround=3"}, &commandLine, &error)) << error;
  EXPECT_EQ(3000, commandLine.turnaroundMicros);
  EXPECT_FALSE(ParseCommandLine({"--turnaround", "soon"}, &commandLine, &error));
  // The message names the option and quotes the text as the user typed it, not a converted number.
  EXPECT_NE(std::string::npos, error.find("turnaround \"soon\"")) << error;
  EXPECT_NE(std::string::npos, UsageText().find("--turnaround"));
}

}  // namespace
}  // namespace frenic_sim
