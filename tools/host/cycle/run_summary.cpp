#include "cycle/run_summary.h"

#include <QtCore/QJsonArray>
#include <QtCore/QStringList>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "codes/exit_codes.h"
#include "codes/function_codes.h"
#include "codes/hot_path.h"
#include "codes/option_values.h"

namespace host {
namespace {

constexpr double kStandardExchangeBytes = 32;  // a 16-byte request and a 16-byte reply
constexpr double kLeastBucketMs = 0.01;
constexpr double kBucketRatio = 1.01;

double BytesPerExchange(const RunSummary& summary) {
  if (summary.requests == 0 || summary.bytesOnLine == 0) return kStandardExchangeBytes;
  return static_cast<double>(summary.bytesOnLine) / static_cast<double>(summary.requests);
}

double RequestsPerSecond(const RunSummary& summary) {
  return summary.elapsedMs > 0 ? 1000.0 * static_cast<double>(summary.requests) /
                                     static_cast<double>(summary.elapsedMs)
                               : 0;
}

QString Plural(qint64 count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

// " (2 refused by the inverter, 3 timed out, 1 other)": the parts of given up that add to it;
// nothing when none was refused or timed out.
QString GivenUpApart(qint64 givenUp, qint64 refused, qint64 timedOut) {
  if (refused == 0 && timedOut == 0) return QString();
  QStringList parts;
  if (refused > 0) parts << QStringLiteral("%1 refused by the inverter").arg(refused);
  if (timedOut > 0) parts << QStringLiteral("%1 timed out").arg(timedOut);
  const qint64 other = givenUp - refused - timedOut;
  if (other > 0) parts << QStringLiteral("%1 other").arg(other);
  return QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Why a run has no share of the line, for people; empty where there is nothing to say.
QString WhyNoShare(const RunSummary& summary, const LineShare& share) {
  switch (share.withheld) {
    case ShareWithheld::None:
    case ShareWithheld::NothingToMeasure:
      return QString();
    case ShareWithheld::Paced:
      return QStringLiteral(
                 "paced by -l every %1 ms: the rate is the one asked for, not a share of the line")
          .arg(summary.intervalMs);
    case ShareWithheld::FasterThanWire:
      if (summary.pseudoTerminal) {
        return QStringLiteral(
            "on a pseudo-terminal a request takes no time to send, so the rate can pass the "
            "line's");
      }
      return QStringLiteral(
                 "the replies came faster than their bytes travel at %1 bit/s: no share of the "
                 "line")
          .arg(summary.baud);
    case ShareWithheld::TooShort:
      return QStringLiteral(
                 "no share of the line: %1 in %2 ms are too few to measure; it takes %3 requests "
                 "and %4 s")
          .arg(Plural(summary.requests, "request", "requests"))
          .arg(summary.elapsedMs)
          .arg(kLeastRequestsForShare)
          .arg(static_cast<double>(kLeastMsForShare) / 1000.0);
    case ShareWithheld::FasterThanLine:
      return QStringLiteral(
                 "no share of the line: the run took less time than the line needs for its "
                 "requests, so its time is not the line's%1")
          .arg(summary.pseudoTerminal
                   ? QStringLiteral("; a pseudo-terminal need not keep the line's time")
                   : QString());
  }
  return QString();
}

// "M09@0.5s" or "F00": a code as it was asked for.
QString AskedCode(const CodeAge& age) {
  QString name = CodeName(age.area, age.number);
  if (age.periodMs > 0) name += QLatin1Char('@') + PeriodText(age.periodMs);
  return name;
}

// "M09@0.5s 0.56 s (station 3), F00 4.71 s (station 8)": each code's worst age over its stations,
// those at their periods first, else in the order of the rows.
QString WorstAgesText(const QList<CodeAge>& ages) {
  QList<CodeAge> worst;
  QList<qint32> stations;
  for (const CodeAge& age : ages) {
    if (!stations.contains(age.station)) stations.append(age.station);
    const auto same = std::find_if(worst.begin(), worst.end(), [&age](const CodeAge& w) {
      return w.area == age.area && w.number == age.number && w.periodMs == age.periodMs;
    });
    if (same == worst.end()) {
      worst.append(age);
    } else if (age.worstMs > same->worstMs) {
      *same = age;
    }
  }
  // The codes at their periods first: they are the ones asked to be fresh.
  std::stable_partition(worst.begin(), worst.end(),
                        [](const CodeAge& age) { return age.periodMs > 0; });
  QStringList parts;
  for (const CodeAge& age : worst) {
    parts << QStringLiteral("%1 %2 s%3")
                 .arg(AskedCode(age))
                 .arg(static_cast<double>(age.worstMs) / 1000.0, 0, 'f', 2)
                 .arg(stations.size() > 1 ? QStringLiteral(" (station %1)").arg(age.station)
                                          : QString());
  }
  return parts.join(QStringLiteral(", "));
}

const char* WithheldName(ShareWithheld withheld) {
  switch (withheld) {
    case ShareWithheld::None:
      return "";
    case ShareWithheld::NothingToMeasure:
      return "nothing_to_measure";
    case ShareWithheld::Paced:
      return "paced";
    case ShareWithheld::FasterThanWire:
      return "faster_than_wire";
    case ShareWithheld::TooShort:
      return "too_short";
    case ShareWithheld::FasterThanLine:
      return "faster_than_line";
  }
  return "";
}

}  // namespace

// The buckets' upper edges, made once: bucket i holds the times above edge i - 1 up to edge i,
// the last one all above. A search of them costs less than a logarithm on every request.
HOST_HOT const std::array<double, RoundTripHistogram::kBuckets>& RoundTripHistogram::Edges() {
  static const std::array<double, kBuckets> edges = [] {
    std::array<double, kBuckets> made{};
    for (int i = 0; i < kBuckets; ++i)
      made[static_cast<std::size_t>(i)] = kLeastBucketMs * std::pow(kBucketRatio, i);
    return made;
  }();
  return edges;
}

// For each bucket, the least of monitoring's bounds at or above its upper edge, as CountsAtMost
// counts it; past the last bound for the buckets above them all (the last has no upper edge).
HOST_HOT const std::array<quint8, RoundTripHistogram::kBuckets>& RoundTripHistogram::BoundOf() {
  static const std::array<quint8, kBuckets> bounds = [] {
    std::array<quint8, kBuckets> made{};
    const std::array<double, kBuckets>& edges = Edges();
    for (std::size_t i = 0; i < made.size(); ++i) {
      std::size_t bound = 0;
      while (bound < kMonitoringBoundsMs.size() && kMonitoringBoundsMs[bound] < edges[i]) ++bound;
      made[i] = static_cast<quint8>(i + 1 < made.size() ? bound : kMonitoringBoundsMs.size());
    }
    return made;
  }();
  return bounds;
}

RoundTripHistogram::RoundTripHistogram() : buckets(kBuckets, 0) {}

HOST_HOT int RoundTripHistogram::BucketOf(double ms) {
  // The first edge is the least bucket's; the greatest times are caught by the steps up. Only
  // the edges beside the guess are read, on one line of the table.
  if (!(ms > kLeastBucketMs)) return 0;  // also what is not a number
  const std::array<double, kBuckets>& edges = Edges();
  // A close guess from the number's binary exponent and a curve through its mantissa (within
  // half a bucket), then the edges decide: no logarithm on every request.
  const double scaled = ms * (1 / kLeastBucketMs);  // above 1; a guess needs no exact division
  std::uint64_t bits = 0;
  std::memcpy(&bits, &scaled, sizeof bits);
  const int exponent = static_cast<int>(bits >> 52) - 1023;
  const double fraction = static_cast<double>(bits & ((std::uint64_t{1} << 52) - 1)) /
                          static_cast<double>(std::uint64_t{1} << 52);
  const double log2 = exponent + fraction * (1.3466 - 0.3466 * fraction);
  constexpr double kBucketsPerOctave = 69.66071689357483;  // 1 / log2(1.01)
  int i = std::clamp(static_cast<int>(log2 * kBucketsPerOctave) + 1, 1, kBuckets - 1);
  while (ms <= edges[static_cast<std::size_t>(i - 1)]) --i;
  while (i < kBuckets - 1 && ms > edges[static_cast<std::size_t>(i)]) ++i;
  return i;
}

HOST_HOT void RoundTripHistogram::Add(double ms) {
  const std::size_t bucket = static_cast<std::size_t>(BucketOf(ms));
  ++buckets[bucket];
  const std::size_t bound = BoundOf()[bucket];
  if (bound < upToBound.size()) ++upToBound[bound];
  minMs = count == 0 ? ms : std::min(minMs, ms);
  maxMs = count == 0 ? ms : std::max(maxMs, ms);
  ++count;
  sumMs += ms;
}

double RoundTripHistogram::Quantile(double p) const {
  if (count == 0) return 0;
  const qint64 rank =
      std::clamp<qint64>(static_cast<qint64>(std::ceil(p * static_cast<double>(count))), 1, count);
  qint64 seen = 0;
  for (int i = 0; i < kBuckets; ++i) {
    seen += buckets[static_cast<std::size_t>(i)];
    if (seen >= rank) {
      if (i == kBuckets - 1) return maxMs;  // the last bucket has no upper edge
      return std::clamp(Edges()[static_cast<std::size_t>(i)], minMs, maxMs);
    }
  }
  return maxMs;
}

qint64 RoundTripHistogram::CountAtMost(double ms) const {
  qint64 counted = 0;
  CountsAtMost({&ms, 1}, {&counted, 1});
  return counted;
}

void RoundTripHistogram::CountsAtMost(std::span<const double> ms, std::span<qint64> counts) const {
  const std::array<double, kBuckets>& edges = Edges();
  constexpr std::size_t kBounded = kBuckets - 1;  // the last bucket has no upper edge
  qint64 counted = 0;
  std::size_t bucket = 0;
  for (std::size_t i = 0; i < ms.size(); ++i) {
    for (; bucket < kBounded && edges[bucket] <= ms[i]; ++bucket) counted += buckets[bucket];
    counts[i] = counted;
  }
}

std::array<qint64, RoundTripHistogram::kMonitoringBoundsMs.size()>
RoundTripHistogram::CountsAtMonitoringBounds() const {
  std::array<qint64, kMonitoringBoundsMs.size()> counts{};
  qint64 counted = 0;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    counted += upToBound[i];
    counts[i] = counted;
  }
  return counts;
}

int RunSummary::ExitCode() const {
  if (finalUnconfirmed > 0) return kExitFinalWrite;
  if (stoppedFromOutside) {
    if (portDownAtEnd) return kExitNoLine;
    return auditRecordsLost == 0 ? kExitAllGood : kExitSomeFailed;
  }
  return givenUp == 0 && writesFailed == 0 && onceFailed == 0 && !portDownAtEnd &&
                 auditRecordsLost == 0
             ? kExitAllGood
             : kExitSomeFailed;
}

double Quantile(QList<double> samples, double p) {
  if (samples.isEmpty()) return 0;
  std::sort(samples.begin(), samples.end());
  const double rank = std::ceil(p * static_cast<double>(samples.size()));
  const qsizetype index =
      std::clamp<qsizetype>(static_cast<qsizetype>(rank) - 1, 0, samples.size() - 1);
  return samples.at(index);
}

double LineLimitPerSecond(double bytesPerExchange, int bitsPerCharacter, qint32 baud) {
  if (baud <= 0) return 0;
  const double exchangeMs = bytesPerExchange * bitsPerCharacter * 1000.0 / baud + kLeastGapMs;
  return 1000.0 / exchangeMs;
}

LineShare ShareOfLine(const RunSummary& summary) { return ShareOfLine(summary, summary.elapsedMs); }

LineShare ShareOfLine(const RunSummary& summary, qint64 elapsedMs) {
  LineShare line;
  line.pauseMs = summary.gapMs;
  if (summary.baud <= 0) return line;
  line.wireMs = BytesPerExchange(summary) * summary.bitsPerCharacter * 1000.0 / summary.baud;
  // A reply faster than its bytes travel has no turnaround to tell: the wire alone, then.
  if (summary.roundTrips.Count() > 0 && summary.roundTrips.Min() >= line.wireMs) {
    line.turnaroundKnown = true;
    line.turnaroundMs = summary.roundTrips.Min() - line.wireMs;
  }
  const double exchangeMs = line.wireMs + line.turnaroundMs;
  line.limitPerSecond = 1000.0 / (exchangeMs + line.pauseMs);

  if (summary.requests == 0 || summary.roundTrips.Count() == 0) return line;
  line.withheld = [&] {
    if (summary.intervalMs > 0) return ShareWithheld::Paced;
    if (!line.turnaroundKnown) return ShareWithheld::FasterThanWire;
    if (summary.requests < kLeastRequestsForShare || elapsedMs < kLeastMsForShare) {
      return ShareWithheld::TooShort;
    }
    const double requests = static_cast<double>(summary.requests);
    const double neededMs = requests * exchangeMs + (requests - 1) * line.pauseMs;
    if (neededMs > static_cast<double>(elapsedMs)) return ShareWithheld::FasterThanLine;
    line.share = neededMs / static_cast<double>(elapsedMs);
    return ShareWithheld::None;
  }();
  line.known = line.withheld == ShareWithheld::None;
  return line;
}

QString SummaryText(const RunSummary& summary) {
  QStringList lines;
  lines << QStringLiteral("Summary: %1 in %2 s: %3 good, %4 repeated, %5 given up%6")
               .arg(Plural(summary.requests, "request", "requests"))
               .arg(static_cast<double>(summary.elapsedMs) / 1000.0, 0, 'f', 2)
               .arg(summary.good)
               .arg(summary.repeated)
               .arg(summary.givenUp)
               .arg(GivenUpApart(summary.givenUp, summary.refused, summary.timedOut));
  QStringList codes;
  for (const auto& [status, count] : summary.statusCounts) {
    codes << QStringLiteral("%1 x%2 (%3)").arg(status).arg(count).arg(StatusMeaning(status));
  }
  if (!codes.isEmpty())
    lines << QStringLiteral("  status codes: ") + codes.join(QStringLiteral(", "));
  if (summary.roundTrips.Count() > 0) {
    lines << QStringLiteral("  round trip: mean %1 ms, p50 %2 ms, p99 %3 ms, max %4 ms over %5")
                 .arg(summary.roundTrips.Mean(), 0, 'f', 1)
                 .arg(summary.roundTrips.Quantile(0.5), 0, 'f', 1)
                 .arg(summary.roundTrips.Quantile(0.99), 0, 'f', 1)
                 .arg(summary.roundTrips.Max(), 0, 'f', 1)
                 .arg(Plural(summary.roundTrips.Count(), "whole reply", "whole replies"));
  }
  // What the line allows is said once: on the share's line where there is a share, else here.
  const LineShare share = ShareOfLine(summary);
  const QString framing = QStringLiteral("%1 bytes a request and its reply at %2 bits each")
                              .arg(BytesPerExchange(summary), 0, 'f', 0)
                              .arg(summary.bitsPerCharacter);
  if (share.known) {
    lines << QStringLiteral("  rate: %1 requests/s at %2 bit/s (%3)")
                 .arg(RequestsPerSecond(summary), 0, 'f', 1)
                 .arg(summary.baud)
                 .arg(framing);
    lines << QStringLiteral(
                 "  line share: %1 % of the %2 requests/s the line allows: %3 ms on the wire, "
                 "%4 ms turnaround (the fastest whole reply less its wire time), then %5 ms")
                 .arg(100.0 * share.share, 0, 'f', 1)
                 .arg(share.limitPerSecond, 0, 'f', 2)
                 .arg(share.wireMs, 0, 'f', 2)
                 .arg(share.turnaroundMs, 0, 'f', 2)
                 .arg(share.pauseMs, 0, 'f', 0);
  } else {
    lines << QStringLiteral("  rate: %1 requests/s; the line allows %2/s at %3 bit/s (%4, %5)")
                 .arg(RequestsPerSecond(summary), 0, 'f', 1)
                 .arg(share.limitPerSecond, 0, 'f', 1)
                 .arg(summary.baud)
                 .arg(framing)
                 .arg(share.turnaroundKnown
                          ? QStringLiteral("%1 ms turnaround, then %2 ms")
                                .arg(share.turnaroundMs, 0, 'f', 2)
                                .arg(share.pauseMs, 0, 'f', 0)
                          : QStringLiteral("then %1 ms; this leaves out the inverter's turnaround")
                                .arg(share.pauseMs, 0, 'f', 0));
    const QString why = WhyNoShare(summary, share);
    if (!why.isEmpty()) lines << QStringLiteral("        (") + why + QLatin1Char(')');
  }
  if (summary.periodsAskPerSecond > 0) {
    lines << QStringLiteral("  periods: %1 requests/s asked, the line carries %2 for them: %3")
                 .arg(summary.periodsAskPerSecond, 0, 'f', 1)
                 .arg(summary.periodsCarriedPerSecond, 0, 'f', 1)
                 .arg(summary.periodStretchMost > 1
                          ? QStringLiteral("every period stretched %1 times at the end, %2 at "
                                           "the most")
                                .arg(summary.periodStretch, 0, 'f', 2)
                                .arg(summary.periodStretchMost, 0, 'f', 2)
                          : QStringLiteral("read as given"));
  }
  if (!summary.codeAges.isEmpty()) {
    lines << QStringLiteral("  worst age (the longest between two good reads): ") +
                 WorstAgesText(summary.codeAges);
  }
  if (summary.writesDone + summary.writesFailed + summary.onceDone + summary.onceFailed > 0) {
    lines << QStringLiteral("  writes: %1 done, %2 failed; one-shot reads: %3 done, %4 failed%5")
                 .arg(summary.writesDone)
                 .arg(summary.writesFailed)
                 .arg(summary.onceDone)
                 .arg(summary.onceFailed)
                 .arg(summary.finalUnconfirmed > 0
                          ? QStringLiteral("; FINAL WRITES NOT CONFIRMED: %1")
                                .arg(summary.finalUnconfirmed)
                          : QString());
  }
  if (summary.auditRecordsLost > 0) {
    lines << QStringLiteral("  audit file: %1 lost, not in the file")
                 .arg(Plural(summary.auditRecordsLost, "record", "records"));
  }
  // One station is worth a line of its own only when something went wrong with it.
  const bool stationLines =
      summary.stations.size() > 1 ||
      std::any_of(summary.stations.begin(), summary.stations.end(), [](const auto& entry) {
        return entry.second.refused > 0 || entry.second.timedOut > 0 ||
               entry.second.awaySinceMs >= 0;
      });
  if (stationLines) {
    for (const auto& entry : summary.stations) {
      const StationCounts& station = entry.second;
      // A refusal is an answer: the station is there and said no.
      const bool neverAnswered = station.requests > 0 && station.good == 0 && station.refused == 0;
      lines << QStringLiteral("  station %1: %2, %3 good, %4 given up%5%6%7")
                   .arg(station.station)
                   .arg(Plural(station.requests, "request", "requests"))
                   .arg(station.good)
                   .arg(station.givenUp)
                   .arg(GivenUpApart(station.givenUp, station.refused, station.timedOut))
                   .arg(station.awaySinceMs >= 0
                            ? QStringLiteral(", absent since %1 s into the run")
                                  .arg(static_cast<double>(station.awaySinceMs) / 1000.0, 0, 'f', 1)
                            : QString())
                   .arg(neverAnswered ? QStringLiteral(" (never answered)") : QString());
    }
  }
  if (!summary.absentCodes.isEmpty()) {
    lines << QStringLiteral("  codes that do not exist, taken out of the pass: ") +
                 summary.absentCodes.join(QStringLiteral(", "));
  }
  if (summary.portLost > 0 || summary.echoMismatches > 0) {
    lines << QStringLiteral("  port lost %1, reopened %2%3; echo mismatches: %4")
                 .arg(Plural(summary.portLost, "time", "times"))
                 .arg(Plural(summary.portReopened, "time", "times"))
                 .arg(summary.portDownAtEnd ? QStringLiteral(", down at the end") : QString())
                 .arg(summary.echoMismatches);
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QJsonObject SummaryJson(const RunSummary& summary) {
  QJsonObject codes;
  for (const auto& [status, count] : summary.statusCounts) {
    codes.insert(QString::number(status), static_cast<double>(count));
  }
  QJsonObject object;
  object.insert(QStringLiteral("event"), QStringLiteral("summary"));
  object.insert(QStringLiteral("requests"), static_cast<double>(summary.requests));
  object.insert(QStringLiteral("good"), static_cast<double>(summary.good));
  object.insert(QStringLiteral("repeated"), static_cast<double>(summary.repeated));
  object.insert(QStringLiteral("given_up"), static_cast<double>(summary.givenUp));
  object.insert(QStringLiteral("refused"), static_cast<double>(summary.refused));
  object.insert(QStringLiteral("timed_out"), static_cast<double>(summary.timedOut));
  object.insert(QStringLiteral("status_counts"), codes);
  object.insert(QStringLiteral("round_trip_mean_ms"), summary.roundTrips.Mean());
  object.insert(QStringLiteral("round_trip_p50_ms"), summary.roundTrips.Quantile(0.5));
  object.insert(QStringLiteral("round_trip_p99_ms"), summary.roundTrips.Quantile(0.99));
  object.insert(QStringLiteral("round_trip_max_ms"), summary.roundTrips.Max());
  object.insert(QStringLiteral("elapsed_s"), static_cast<double>(summary.elapsedMs) / 1000.0);
  object.insert(QStringLiteral("requests_per_s"), RequestsPerSecond(summary));
  // The one figure of what the line allows, the share's own; line_share only where it is true.
  const LineShare share = ShareOfLine(summary);
  object.insert(QStringLiteral("line_limit_per_s"), share.limitPerSecond);
  if (share.turnaroundKnown) object.insert(QStringLiteral("turnaround_ms"), share.turnaroundMs);
  if (share.known) {
    object.insert(QStringLiteral("line_share"), share.share);
    object.insert(QStringLiteral("line_share_limit_per_s"), share.limitPerSecond);
  } else {
    object.insert(QStringLiteral("line_share_withheld"),
                  QLatin1String(WithheldName(share.withheld)));
  }
  object.insert(QStringLiteral("writes_done"), static_cast<double>(summary.writesDone));
  object.insert(QStringLiteral("writes_failed"), static_cast<double>(summary.writesFailed));
  object.insert(QStringLiteral("once_done"), static_cast<double>(summary.onceDone));
  object.insert(QStringLiteral("once_failed"), static_cast<double>(summary.onceFailed));
  object.insert(QStringLiteral("final_unconfirmed"), static_cast<double>(summary.finalUnconfirmed));
  if (summary.auditRecordsLost > 0) {
    object.insert(QStringLiteral("audit_records_lost"),
                  static_cast<double>(summary.auditRecordsLost));
  }
  object.insert(QStringLiteral("port_lost"), static_cast<double>(summary.portLost));
  object.insert(QStringLiteral("port_reopened"), static_cast<double>(summary.portReopened));
  object.insert(QStringLiteral("echo_mismatches"), static_cast<double>(summary.echoMismatches));
  object.insert(QStringLiteral("pseudo_terminal"), summary.pseudoTerminal);
  QJsonArray stations;
  for (const auto& entry : summary.stations) {
    const StationCounts& station = entry.second;
    QJsonObject counts;
    counts.insert(QStringLiteral("station"), station.station);
    counts.insert(QStringLiteral("requests"), static_cast<double>(station.requests));
    counts.insert(QStringLiteral("good"), static_cast<double>(station.good));
    counts.insert(QStringLiteral("given_up"), static_cast<double>(station.givenUp));
    counts.insert(QStringLiteral("refused"), static_cast<double>(station.refused));
    counts.insert(QStringLiteral("timed_out"), static_cast<double>(station.timedOut));
    if (station.awaySinceMs >= 0) {
      counts.insert(QStringLiteral("away_since_s"),
                    static_cast<double>(station.awaySinceMs) / 1000.0);
    }
    stations.append(counts);
  }
  object.insert(QStringLiteral("stations"), stations);
  object.insert(QStringLiteral("absent_codes"), QJsonArray::fromStringList(summary.absentCodes));
  if (summary.periodsAskPerSecond > 0) {
    QJsonObject periods;
    periods.insert(QStringLiteral("asked_per_s"), summary.periodsAskPerSecond);
    periods.insert(QStringLiteral("carried_per_s"), summary.periodsCarriedPerSecond);
    periods.insert(QStringLiteral("stretch"), summary.periodStretch);
    periods.insert(QStringLiteral("stretch_most"), summary.periodStretchMost);
    object.insert(QStringLiteral("periods"), periods);
  }
  QJsonArray ages;
  for (const CodeAge& age : summary.codeAges) {
    QJsonObject entry;
    entry.insert(QStringLiteral("station"), age.station);
    entry.insert(QStringLiteral("code"), CodeName(age.area, age.number));
    if (age.periodMs > 0) {
      entry.insert(QStringLiteral("period_s"), static_cast<double>(age.periodMs) / 1000.0);
    }
    entry.insert(QStringLiteral("worst_age_s"), static_cast<double>(age.worstMs) / 1000.0);
    ages.append(entry);
  }
  object.insert(QStringLiteral("worst_age"), ages);
  object.insert(QStringLiteral("exit_code"), summary.ExitCode());
  return object;
}

}  // namespace host
