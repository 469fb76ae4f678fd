// What a run did, counted as it goes, and the summary printed at its end: requests and how they
// ended, round-trip times, the rate against what the line allows at its speed and, over a run
// that measures it, the share of that the run took.
#ifndef FRENIC_HOST_RUN_SUMMARY_H
#define FRENIC_HOST_RUN_SUMMARY_H

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>
#include <array>
#include <map>
#include <span>
#include <vector>

namespace host {

// The least pause after a reply that the inverters need before the next request.
constexpr int kLeastGapMs = 10;

// Round-trip times in a fixed number of buckets, each 1 % wider than the one before, from
// 0.01 ms to 100 s: the memory stays the same however long the run, and a quantile read from it
// is within 1 % of the true one. The mean, least and greatest are exact.
class RoundTripHistogram {
 public:
  // Monitoring's bounds, in milliseconds: how many took at most each is kept as times are
  // added, so that a snapshot of them reads these counts and never the buckets.
  static constexpr std::array<double, 13> kMonitoringBoundsMs = {5,   10,  20,  30,  50,   75,  100,
                                                                 150, 200, 300, 500, 1000, 2000};

  RoundTripHistogram();
  void Add(double ms);
  qint64 Count() const { return count; }
  double Mean() const { return count > 0 ? sumMs / static_cast<double>(count) : 0; }
  double Min() const { return minMs; }
  double Max() const { return maxMs; }
  // The p-th quantile (0..1) by the nearest rank: the upper edge of its bucket, kept within the
  // least and greatest sample; 0 for no samples.
  double Quantile(double p) const;
  // How many took at most `ms` (to within the 1 % of a bucket), and the sum of them all: a
  // histogram of coarser buckets, as monitoring keeps it, is made from these.
  qint64 CountAtMost(double ms) const;
  // CountAtMost of each of `ms`, which go up, into `counts`, in one pass over the buckets.
  // Requires: counts has as many places as ms.
  void CountsAtMost(std::span<const double> ms, std::span<qint64> counts) const;
  // CountsAtMost of kMonitoringBoundsMs, from the counts kept as the times came.
  std::array<qint64, kMonitoringBoundsMs.size()> CountsAtMonitoringBounds() const;
  double SumMs() const { return sumMs; }

 private:
  static constexpr int kBuckets = 1621;  // log(100 s / 0.01 ms) / log(1.01), and one more
  static const std::array<double, kBuckets>& Edges();
  static const std::array<quint8, kBuckets>& BoundOf();
  static int BucketOf(double ms);
  std::vector<qint64> buckets;
  // The times whose bucket's upper edge is above monitoring's bound i - 1 and at most bound i,
  // as CountsAtMost reckons them; those above the greatest bound are in none.
  std::array<qint64, kMonitoringBoundsMs.size()> upToBound{};
  qint64 count = 0;
  double sumMs = 0;
  double minMs = 0;
  double maxMs = 0;
};

// A word read cyclically or at its period, at one station: its age at its worst, the longest
// time between two good reads of it (or from the start to the first, or from the last to the
// end).
struct CodeAge {
  qint32 station = 0;
  qint32 area = 0;
  qint32 number = 0;
  qint64 periodMs = 0;  // 0: read in the read list's turn
  qint64 worstMs = 0;
};

// How one station did.
struct StationCounts {
  qint32 station = 0;
  qint64 requests = 0;  // requests to it that ended, well or given up
  qint64 good = 0;
  qint64 givenUp = 0;       // every request given up: timed out, refused or another failure
  qint64 refused = 0;       // of those, refused by the inverter (a NAK 75 to 80): it answered
  qint64 timedOut = 0;      // of those, given up for no reply
  qint64 awaySinceMs = -1;  // given up for no reply and probed since then; -1 while answering
};

struct RunSummary {
  qint64 requests = 0;  // exchanges on the line, each judged by the driver
  qint64 good = 0;      // status 1 or 100
  qint64 repeated = 0;  // status 0: the frame goes out again
  qint64 givenUp = 0;   // a failure code: the request was given up
  qint64 refused = 0;   // of those, refused by the inverter (a NAK 75 to 80)
  qint64 timedOut = 0;  // of those, given up for no reply
  // Counted on every request: maps of their own, which copy no data on write.
  std::map<qint32, qint64> statusCounts;
  RoundTripHistogram roundTrips;  // of the replies that came whole
  qint64 bytesOnLine = 0;         // request and announced reply bytes of the exchanges
  qint64 elapsedMs = 0;

  qint64 echoMismatches = 0;
  qint64 portLost = 0;
  qint64 portReopened = 0;
  bool portDownAtEnd = false;

  qint64 writesDone = 0;
  qint64 writesFailed = 0;  // given up, or dropped when the driver purged its queues
  qint64 onceDone = 0;
  qint64 onceFailed = 0;
  qint64 finalUnconfirmed = 0;  // final writes the inverter did not confirm
  qint64 auditRecordsLost = 0;  // --audit: records of writes that are not in the file
  // SIGTERM or Ctrl-C stopped a run with no end of its own (no --count, --duration, -1 or
  // --one-pass): a service's stop, which is no failure for what was given up on the way.
  bool stoppedFromOutside = false;

  std::map<qint32, StationCounts> stations;
  QStringList absentCodes;  // "F60 at station 1 (NAK 78)": taken out of the pass

  // The codes read at a period of their own: what the periods ask of the line, what it
  // carries for them, and what every period is multiplied by (1: read as given), at the end
  // and at the most during the run. Asked 0: no periods.
  double periodsAskPerSecond = 0;
  double periodsCarriedPerSecond = 0;
  double periodStretch = 1;
  double periodStretchMost = 1;
  QList<CodeAge> codeAges;  // every word read cyclically or at its period, as the table's rows

  // The line, for the rate it allows.
  qint32 baud = 9600;
  int bitsPerCharacter = 11;
  bool pseudoTerminal = false;  // the line was a pseudo-terminal, which takes no time to carry
  int gapMs = kLeastGapMs;      // the pause after each reply
  int intervalMs = 0;           // -l: passes paced by the host, not by the line

  // 0 when every request ended well; 1 when some were given up or could not be sent, or the
  // audit file lost a record; 4 when a final write was not confirmed. A stop from outside:
  // 0 whatever was given up, 3 when the port was gone at the stop, 1 for a lost audit record,
  // 4 for a final write not confirmed.
  int ExitCode() const;
};

// The p-th quantile (0..1) of `samples` by the nearest rank; 0 for no samples.
double Quantile(QList<double> samples, double p);

// Requests per second that a line allows: each a request and a reply of `bytesPerExchange`
// bytes in all, at `bitsPerCharacter` bits each, then the least pause of 10 ms: the wire alone.
// The summary's one figure is ShareOfLine's, with the inverter's turnaround and the run's pause.
double LineLimitPerSecond(double bytesPerExchange, int bitsPerCharacter, qint32 baud);

// A share of the line is measured only over a run long enough that what is not the line weighs
// little in it: the fastest of 20 replies stands for the inverter's turnaround (of a few, all may
// be slow ones, and the limit too low), and in 2 s the start of the run (the port, the first read
// list) and the host's millisecond clock are well under a per cent of the run's time.
constexpr qint64 kLeastRequestsForShare = 20;
constexpr qint64 kLeastMsForShare = 2000;

// Why a run has no share of the line.
enum class ShareWithheld {
  None,              // the share is known
  NothingToMeasure,  // no requests, no line speed or no whole reply
  Paced,             // -l paced the passes: the rate is the one the user asked for
  FasterThanWire,    // replies came faster than their bytes travel: a pseudo-terminal, no wire
  TooShort,          // fewer than kLeastRequestsForShare requests, or under kLeastMsForShare
  FasterThanLine,    // the run took less time than the line needs: its time is not the line's
};

// What the line allows, and how close the run came to it. The limit is
// 1 / (request and reply wire time + turnaround + pause); the inverter's turnaround is what the
// fastest whole round trip took beyond the wire time of its bytes (for a run of like requests).
// The share is the least time the line needs for the run's requests (each exchange, and the pause
// between two: the last has none after it in the run's time) over the time the run took. A run
// that took less than that was not timed by a line, and has no share, as has one too short.
struct LineShare {
  bool known = false;  // the share is valid: withheld is None
  ShareWithheld withheld = ShareWithheld::NothingToMeasure;
  bool turnaroundKnown = false;  // the limit holds the inverter's turnaround
  double wireMs = 0;             // a request and its reply at the line's speed and framing
  double turnaroundMs = 0;       // 0 when not known
  double pauseMs = 0;
  double limitPerSecond = 0;  // the one figure of what the line allows (wire only, or not)
  double share = 0;           // above 0 and at most 1 when known
};
LineShare ShareOfLine(const RunSummary& summary);
// The same over `elapsedMs` in place of the summary's own time (a run still going on).
LineShare ShareOfLine(const RunSummary& summary, qint64 elapsedMs);

// The summary as text lines, and as one JSON object.
QString SummaryText(const RunSummary& summary);
QJsonObject SummaryJson(const RunSummary& summary);

}  // namespace host

#endif  // FRENIC_HOST_RUN_SUMMARY_H
