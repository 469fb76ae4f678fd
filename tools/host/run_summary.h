// What a run did, counted as it goes, and the summary printed at its end: requests and how they
// ended, round-trip times, and the rate against what the line allows at its speed.
#ifndef FRENIC_HOST_RUN_SUMMARY_H
#define FRENIC_HOST_RUN_SUMMARY_H

#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

namespace host {

// The least pause after a reply that the inverters need before the next request.
constexpr int kLeastGapMs = 10;

struct RunSummary {
  qint64 requests = 0;  // exchanges on the line, each judged by the driver
  qint64 good = 0;      // status 1 or 100
  qint64 repeated = 0;  // status 0: the frame goes out again
  qint64 givenUp = 0;   // a failure code: the request was given up
  QMap<qint32, qint64> statusCounts;
  QList<double> roundTripsMs;  // of the replies that came whole
  qint64 bytesOnLine = 0;      // request and announced reply bytes of the exchanges
  qint64 elapsedMs = 0;

  qint64 echoMismatches = 0;
  qint64 portLost = 0;
  qint64 portReopened = 0;
  bool portDownAtEnd = false;

  qint64 writesDone = 0;
  qint64 writesFailed = 0;  // given up, or dropped when the driver purged its queues
  qint64 onceDone = 0;
  qint64 onceFailed = 0;

  // The line, for the rate it allows.
  qint32 baud = 9600;
  int bitsPerCharacter = 11;
  bool pseudoTerminal = false;  // the line was a pseudo-terminal, which takes no time to carry
  int gapMs = kLeastGapMs;      // the pause after each reply

  // 0 when every request ended well; 1 when some were given up or could not be sent.
  int ExitCode() const;
};

// The p-th quantile (0..1) of `samples` by the nearest rank; 0 for no samples.
double Quantile(QList<double> samples, double p);

// Requests per second that a line allows: each a request and a reply of `bytesPerExchange`
// bytes in all, at `bitsPerCharacter` bits each, then the least pause of 10 ms.
double LineLimitPerSecond(double bytesPerExchange, int bitsPerCharacter, qint32 baud);

// How close the run came to what the line allows: requests per second against
// 1 / (request and reply wire time + turnaround + pause). The device's turnaround is what the
// fastest whole round trip took beyond the wire time of its bytes (for a run of like requests).
struct LineShare {
  bool known = false;  // false without whole replies, or when they came faster than the wire
  double wireMs = 0;   // a request and its reply at the line's speed and framing
  double turnaroundMs = 0;
  double pauseMs = 0;
  double limitPerSecond = 0;
  double share = 0;  // the run's requests per second / limitPerSecond
};
LineShare ShareOfLine(const RunSummary& summary);

// The summary as text lines, and as one JSON object.
QString SummaryText(const RunSummary& summary);
QJsonObject SummaryJson(const RunSummary& summary);

}  // namespace host

#endif  // FRENIC_HOST_RUN_SUMMARY_H
