/*
 * Turns a run's counters into an exit code, a text report and a JSON object. Both outputs draw on
 * the same helpers for the mean, the quantile, the request rate and the line's limit, so their
 * figures agree apart from rounding. The summary is only read, so the counters, the elapsed time
 * and the line settings must be filled in before either output is made. Each helper that divides
 * first handles its empty case, so a run that sent nothing still gives plain zeros.
 */
#include "run_summary.h"

#include <QtCore/QStringList>
#include <algorithm>
#include <cmath>

#include "function_codes.h"

namespace host {
namespace {

constexpr double kStandardExchangeBytes = 32;  // a 16-byte request and a 16-byte reply

double MeanOf(const QList<double>& samples) {
  if (samples.isEmpty()) return 0;
  double sum = 0;
  for (double sample : samples) sum += sample;
  return sum / static_cast<double>(samples.size());
}

// The average over the run, or the standard size when nothing was counted, so that the line's
// limit can still be worked out for a run without requests.
double BytesPerExchange(const RunSummary& summary) {
  if (summary.requests == 0 || summary.bytesOnLine == 0) return kStandardExchangeBytes;
  return static_cast<double>(summary.bytesOnLine) / static_cast<double>(summary.requests);
}

// Repeats and give-ups count too, as they occupy the line like good requests: 50 requests in 2000
// ms give 25 per second.
double RequestsPerSecond(const RunSummary& summary) {
  return summary.elapsedMs > 0 ? 1000.0 * static_cast<double>(summary.requests) /
                                     static_cast<double>(summary.elapsedMs)
                               : 0;
}

QString Plural(qint64 count, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(count == 1 ? one : many));
}

}  // namespace

// Repeated requests do not count against the run, nor does a port that was lost but came back.
int RunSummary::ExitCode() const {
  return givenUp == 0 && writesFailed == 0 && onceFailed == 0 && !portDownAtEnd ? 0 : 1;
}

// The list is taken by value because it is sorted here; the caller's samples keep their order.
double Quantile(QList<double> samples, double p) {
  if (samples.isEmpty()) return 0;
  std::sort(samples.begin(), samples.end());
  const double rank = std::ceil(p * static_cast<double>(samples.size()));
  // The rank counts from 1, the index from 0. With p 0.99 and 10 samples the rank is ceil(9.9) =
  // 10, so index 9, the largest; below 100 samples p99 is always the largest. The clamp catches p
  // = 0, whose rank of 0 would give index -1.
  const qsizetype index =
      std::clamp<qsizetype>(static_cast<qsizetype>(rank) - 1, 0, samples.size() - 1);
  return samples.at(index);
}

// For 32 bytes of 11 bits at 9600 bit/s the wire takes 36.67 ms; with the 10 ms pause that is
// 46.67 ms, or about 21.4 requests per second. The device's turnaround is left out, so this is an
// upper bound.
double LineLimitPerSecond(double bytesPerExchange, int bitsPerCharacter, qint32 baud) {
  if (baud <= 0) return 0;
  const double exchangeMs = bytesPerExchange * bitsPerCharacter * 1000.0 / baud + kLeastGapMs;
  return 1000.0 / exchangeMs;
}

LineShare ShareOfLine(const RunSummary& summary) {
  LineShare line;
  // Guards both the division by the speed and the dereference below, which needs at least one
  // sample.
  if (summary.baud <= 0 || summary.roundTripsMs.isEmpty()) return line;
  line.wireMs = BytesPerExchange(summary) * summary.bitsPerCharacter * 1000.0 / summary.baud;
  const double fastestMs =
      *std::min_element(summary.roundTripsMs.constBegin(), summary.roundTripsMs.constEnd());
  line.turnaroundMs = fastestMs - line.wireMs;
  if (line.turnaroundMs < 0) return line;  // a line faster than its speed: not a wire
  // The pause the run was set to, not the least one, so this limit can differ from
  // LineLimitPerSecond even with no turnaround. With 36.67 ms on the wire, a fastest reply of 45
  // ms and a 10 ms pause, a cycle takes 55 ms and the limit is about 18.2 per second.
  line.pauseMs = summary.gapMs;
  line.limitPerSecond = 1000.0 / (line.wireMs + line.turnaroundMs + line.pauseMs);
  line.share = RequestsPerSecond(summary) / line.limitPerSecond;
  // Set last: on the early returns some fields may already be filled, so callers must test this
  // before using them.
  line.known = true;
  return line;
}

QString SummaryText(const RunSummary& summary) {
  QStringList lines;
  lines << QStringLiteral("Summary: %1 in %2 s: %3 good, %4 repeated, %5 given up")
               .arg(Plural(summary.requests, "request", "requests"))
               .arg(static_cast<double>(summary.elapsedMs) / 1000.0, 0, 'f', 2)
               .arg(summary.good)
               .arg(summary.repeated)
               .arg(summary.givenUp);
  QStringList codes;
  // QMap iterates in ascending key order, so the codes are listed by number, not by how often they
  // came.
  for (auto it = summary.statusCounts.constBegin(); it != summary.statusCounts.constEnd(); ++it) {
    codes
        << QStringLiteral("%1 x%2 (%3)").arg(it.key()).arg(it.value()).arg(StatusMeaning(it.key()));
  }
  if (!codes.isEmpty())
    lines << QStringLiteral("  status codes: ") + codes.join(QStringLiteral(", "));
  if (!summary.roundTripsMs.isEmpty()) {
    lines << QStringLiteral("  round trip: mean %1 ms, p99 %2 ms over %3")
                 .arg(MeanOf(summary.roundTripsMs), 0, 'f', 1)
                 .arg(Quantile(summary.roundTripsMs, 0.99), 0, 'f', 1)
                 .arg(Plural(summary.roundTripsMs.size(), "whole reply", "whole replies"));
  }
  const double bytes = BytesPerExchange(summary);
  lines << QStringLiteral(
               "  rate: %1 requests/s; the line allows %2/s at %3 bit/s (%4 bytes "
               "a request and its reply at %5 bits each, then %6 ms)")
               .arg(RequestsPerSecond(summary), 0, 'f', 1)
               .arg(LineLimitPerSecond(bytes, summary.bitsPerCharacter, summary.baud), 0, 'f', 1)
               .arg(summary.baud)
               .arg(bytes, 0, 'f', 0)
               .arg(summary.bitsPerCharacter)
               .arg(kLeastGapMs);
  const LineShare share = ShareOfLine(summary);
  // When the share is unknown on a real port, neither line is printed.
  if (share.known) {
    lines << QStringLiteral(
                 "  line share: %1 % of the %2 requests/s the line allows: %3 ms on the wire, "
                 "%4 ms turnaround (the fastest whole reply less its wire time), then %5 ms")
                 .arg(100.0 * share.share, 0, 'f', 1)
                 .arg(share.limitPerSecond, 0, 'f', 2)
                 .arg(share.wireMs, 0, 'f', 2)
                 .arg(share.turnaroundMs, 0, 'f', 2)
                 .arg(share.pauseMs, 0, 'f', 0);
  } else if (summary.pseudoTerminal) {
    lines << QStringLiteral(
        "        (on a pseudo-terminal a request takes no time to send, so "
        "the rate can pass the line's)");
  }
  if (summary.writesDone + summary.writesFailed + summary.onceDone + summary.onceFailed > 0) {
    lines << QStringLiteral("  writes: %1 done, %2 failed; one-shot reads: %3 done, %4 failed")
                 .arg(summary.writesDone)
                 .arg(summary.writesFailed)
                 .arg(summary.onceDone)
                 .arg(summary.onceFailed);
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

// Counts are stored as doubles, which hold whole numbers exactly up to 2^53.
QJsonObject SummaryJson(const RunSummary& summary) {
  QJsonObject codes;
  for (auto it = summary.statusCounts.constBegin(); it != summary.statusCounts.constEnd(); ++it) {
    codes.insert(QString::number(it.key()), static_cast<double>(it.value()));
  }
  const double bytes = BytesPerExchange(summary);
  QJsonObject object;
  object.insert(QStringLiteral("event"), QStringLiteral("summary"));
  object.insert(QStringLiteral("requests"), static_cast<double>(summary.requests));
  object.insert(QStringLiteral("good"), static_cast<double>(summary.good));
  object.insert(QStringLiteral("repeated"), static_cast<double>(summary.repeated));
  object.insert(QStringLiteral("given_up"), static_cast<double>(summary.givenUp));
  object.insert(QStringLiteral("status_counts"), codes);
  // Without whole replies these two are 0, where the text leaves its round-trip line out; a reader
  // should not take that 0 for a measured time.
  object.insert(QStringLiteral("round_trip_mean_ms"), MeanOf(summary.roundTripsMs));
  object.insert(QStringLiteral("round_trip_p99_ms"), Quantile(summary.roundTripsMs, 0.99));
  object.insert(QStringLiteral("elapsed_s"), static_cast<double>(summary.elapsedMs) / 1000.0);
  object.insert(QStringLiteral("requests_per_s"), RequestsPerSecond(summary));
  object.insert(QStringLiteral("line_limit_per_s"),
                LineLimitPerSecond(bytes, summary.bitsPerCharacter, summary.baud));
  const LineShare share = ShareOfLine(summary);
  // These keys are missing when the share is unknown, so a reader must test for them; the other
  // keys are always present.
  if (share.known) {
    object.insert(QStringLiteral("line_share"), share.share);
    object.insert(QStringLiteral("line_share_limit_per_s"), share.limitPerSecond);
    object.insert(QStringLiteral("turnaround_ms"), share.turnaroundMs);
  }
  object.insert(QStringLiteral("writes_done"), static_cast<double>(summary.writesDone));
  object.insert(QStringLiteral("writes_failed"), static_cast<double>(summary.writesFailed));
  object.insert(QStringLiteral("once_done"), static_cast<double>(summary.onceDone));
  object.insert(QStringLiteral("once_failed"), static_cast<double>(summary.onceFailed));
  object.insert(QStringLiteral("port_lost"), static_cast<double>(summary.portLost));
  object.insert(QStringLiteral("port_reopened"), static_cast<double>(summary.portReopened));
  object.insert(QStringLiteral("echo_mismatches"), static_cast<double>(summary.echoMismatches));
  object.insert(QStringLiteral("pseudo_terminal"), summary.pseudoTerminal);
  object.insert(QStringLiteral("exit_code"), summary.ExitCode());
  return object;
}

}  // namespace host
