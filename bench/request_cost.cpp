// Instructions per request of the driver's communication cycle, counted exactly by callgrind:
// for each read-list length and frame mode, every instruction executed inside ComCommunication
// and DataCom for a read-list request answered with a good reply.
//
//   request_cost [--modes=ascii,packed] [--sizes=1,1000,9000] [--requests=N] [--profile=FILE]
//
// Started natively, the program runs itself again under
//   valgrind --tool=callgrind --collect-atstart=no
//            --toggle-collect=FRENIC5000G11S_P11S::ComCommunication*
//            --toggle-collect=FRENIC5000G11S_P11S::DataCom*
// so that only the two functions are counted, with everything they call. After one untimed round
// of the read list (every reply taken once), each request is followed by a dump of the counts,
// which the program reads back and removes: the figures are per request, not averages of a run.
// Without --requests a run makes 2000 requests, and at least two rounds and 2000 more of a long
// list, so that anything the list does once per round shows. The list's host variables are the
// function codes 0 to 99 of the nine areas in turn (read_list_rig.h).
//
// Each figure is one line on standard output, fields separated by single spaces:
//   request_cost mode=ascii entries=9000 requests=20000 mean=930.64 median=931 worst=941 worst_to_median=1.011
//     mode             ascii or packed (ComInfo.mode 0 or 1)
//     entries          read-list entries
//     requests         requests counted
//     mean             instructions per request, the run's total divided by its requests
//     median, worst    instructions of the median and of the most costly single request
//     worst_to_median  worst / median
// With --profile=FILE no figure is printed: callgrind writes the counts of all counted requests
// together to FILE, by function, for callgrind_annotate (where the instructions go).
// Anything else (progress, errors) goes to standard error. The exit status is 0 when every
// figure was measured, 1 when a reply was refused, 2 for bad arguments or no valgrind.
#include <sys/wait.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "read_list_rig.h"

namespace {

constexpr const char* kDumpDirArgument = "--dump-dir=";

struct Options {
  std::vector<qint32> modes{0, 1};
  std::vector<qint32> sizes{1, 1000, 9000};
  qint64 requests = 0;  // 0: chosen by the list's length
  std::string profile;  // callgrind's file of the counts by function; no figures then
  std::string dumpDir;  // set only in the run under callgrind
};

bool StartsWith(const std::string& text, const char* prefix, std::string& rest) {
  const std::string head(prefix);
  if (text.compare(0, head.size(), head) != 0) return false;
  rest = text.substr(head.size());
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument(argv[i]);
    std::string value;
    if (StartsWith(argument, "--modes=", value)) {
      options.modes.clear();
      for (const QString& mode : QString::fromStdString(value).split(QLatin1Char(','))) {
        if (mode == QLatin1String("ascii")) {
          options.modes.push_back(0);
        } else if (mode == QLatin1String("packed")) {
          options.modes.push_back(1);
        } else {
          std::fprintf(stderr, "request_cost: unknown mode '%s' (ascii, packed)\n",
                       qPrintable(mode));
          return false;
        }
      }
    } else if (StartsWith(argument, "--sizes=", value)) {
      if (!bench::ParseSizes(QString::fromStdString(value), "request_cost", options.sizes)) {
        return false;
      }
    } else if (StartsWith(argument, "--requests=", value)) {
      bool ok = false;
      options.requests = QString::fromStdString(value).toLongLong(&ok);
      if (!ok || options.requests < 1) {
        std::fprintf(stderr, "request_cost: --requests takes a positive number\n");
        return false;
      }
    } else if (StartsWith(argument, "--profile=", value) && !value.empty()) {
      options.profile = value;
    } else if (StartsWith(argument, kDumpDirArgument, value)) {
      options.dumpDir = value;
    } else {
      std::fprintf(stderr,
                   "usage: request_cost [--modes=ascii,packed] [--sizes=1,1000,9000] "
                   "[--requests=N] [--profile=FILE]\n");
      return false;
    }
  }
  return !options.modes.empty() && !options.sizes.empty();
}

// Runs this program again under callgrind, counting the two functions only, and gives its exit
// status.
int RunUnderCallgrind(int argc, char** argv, const Options& options) {
  char self[4096];  // valgrind is given the program's own path
  const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
  if (selfLength <= 0) {
    std::perror("request_cost: readlink");
    return 2;
  }
  self[selfLength] = '\0';
  char dumpDir[] = "/tmp/request_cost.XXXXXX";
  if (mkdtemp(dumpDir) == nullptr) {
    std::perror("request_cost: mkdtemp");
    return 2;
  }
  std::vector<std::string> words = {
      "valgrind",
      "--tool=callgrind",
      "--quiet",
      "--collect-atstart=no",
      "--toggle-collect=FRENIC5000G11S_P11S::ComCommunication*",
      "--toggle-collect=FRENIC5000G11S_P11S::DataCom*",
      "--dump-instr=no",
      "--callgrind-out-file=" +
          (options.profile.empty() ? std::string(dumpDir) + "/cost" : options.profile),
      self};
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);
  words.push_back(std::string(kDumpDirArgument) + dumpDir);
  std::vector<char*> command;
  for (std::string& word : words) command.push_back(word.data());
  command.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execvp("valgrind", command.data());
    std::perror("request_cost: valgrind (apt-get install valgrind)");
    _exit(2);
  }
  int status = 2 << 8;
  if (child < 0 || waitpid(child, &status, 0) != child) status = 2 << 8;
  // Callgrind writes its last dump at the end of the run, to the plain file name.
  std::remove((std::string(dumpDir) + "/cost").c_str());
  rmdir(dumpDir);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

// The instructions counted since the previous dump: the "summary:" line of callgrind's newest
// dump file, which is then removed; -1 when there is none.
class DumpReader {
 public:
  explicit DumpReader(std::string dumpDir) : dir(std::move(dumpDir)) {}

  qint64 Next() {
    CALLGRIND_DUMP_STATS;
    ++dumps;
    const std::string path = dir + "/cost." + std::to_string(dumps);
    std::ifstream file(path);
    std::string line;
    qint64 total = -1;
    while (total < 0 && std::getline(file, line)) {
      if (line.rfind("summary:", 0) == 0) total = std::strtoll(line.c_str() + 8, nullptr, 10);
    }
    std::remove(path.c_str());
    return total;
  }

  // Counts since the last dump are dropped, not written.
  void Discard() { CALLGRIND_ZERO_STATS; }

 private:
  std::string dir;
  qint64 dumps = 0;
};

// One figure: `requests` read-list requests of a list of `entries` in `mode`.
bool MeasureOne(DumpReader& reader, qint32 mode, qint32 entries, qint64 requests,
                bool profileOnly) {
  bench::Rig rig(mode);
  FRENIC5000G11S_P11S& driver = *rig.driver;
  bench::HostList hostList(entries);
  driver.ReCreatReadVarList(&hostList.list);
  const std::vector<QByteArray> replies = bench::ReadReplies(driver);
  const size_t count = replies.size();

  const auto request = [&driver, &replies](size_t i) {
    return driver.ComCommunication() != nullptr &&
           driver.DataCom(&replies[i], static_cast<qint32>(replies[i].size()))->status == 1;
  };
  for (size_t i = 0; i < count; ++i) {
    if (!request(i)) {
      std::fprintf(stderr, "request_cost: a prepared reply was refused\n");
      return false;
    }
  }
  reader.Discard();

  std::vector<qint64> costs;
  costs.reserve(static_cast<size_t>(requests));
  size_t next = 0;
  for (qint64 i = 0; i < requests; ++i) {
    if (!request(next)) {
      std::fprintf(stderr, "request_cost: a reply was refused in the counted run\n");
      return false;
    }
    if (++next == count) next = 0;
    if (profileOnly) continue;
    costs.push_back(reader.Next());
    if (costs.back() < 0) {
      std::fprintf(stderr, "request_cost: callgrind's counts could not be read\n");
      return false;
    }
  }

  if (profileOnly) return true;
  qint64 total = 0;
  for (qint64 cost : costs) total += cost;
  std::vector<qint64> sorted = costs;
  std::sort(sorted.begin(), sorted.end());
  const qint64 median = sorted[sorted.size() / 2];
  const qint64 worst = sorted.back();
  std::printf(
      "request_cost mode=%s entries=%d requests=%lld mean=%.2f median=%lld worst=%lld "
      "worst_to_median=%.3f\n",
      mode == 0 ? "ascii" : "packed", static_cast<int>(count), static_cast<long long>(requests),
      static_cast<double>(total) / static_cast<double>(requests), static_cast<long long>(median),
      static_cast<long long>(worst), static_cast<double>(worst) / static_cast<double>(median));
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  if (!RUNNING_ON_VALGRIND) return RunUnderCallgrind(argc, argv, options);
  if (options.dumpDir.empty()) {
    std::fprintf(stderr, "request_cost: under valgrind, start it natively instead\n");
    return 2;
  }

  DumpReader reader(options.dumpDir);
  bool allMeasured = true;
  for (qint32 entries : options.sizes) {
    for (qint32 mode : options.modes) {
      const qint64 requests =
          options.requests > 0 ? options.requests : std::max<qint64>(2000, 2LL * entries + 2000);
      allMeasured =
          MeasureOne(reader, mode, entries, requests, !options.profile.empty()) && allMeasured;
    }
  }
  return allMeasured ? 0 : 1;
}
