/*
 * Keeps a row's trend history bounded and turns the write outcome and request source enums into
 * the fixed words that records and messages carry.
 */
#include "cycle/events.h"

namespace host {

void AddToHistory(WordRow& row, double value) {
  // Appending before trimming keeps the newest value: with kTrendLength at 10, an eleventh value
  // pushes out the first, and the list stays oldest first.
  row.history.append(value);
  while (row.history.size() > kTrendLength) row.history.removeFirst();
}

QString WriteOutcomeName(WriteOutcome outcome) {
  switch (outcome) {
    case WriteOutcome::Written:
      return QStringLiteral("written");
    case WriteOutcome::Refused:
      return QStringLiteral("refused");
    case WriteOutcome::GivenUp:
      return QStringLiteral("given up");
    case WriteOutcome::Dropped:
      return QStringLiteral("dropped");
    case WriteOutcome::NotConfirmed:
      return QStringLiteral("not confirmed");
    case WriteOutcome::Superseded:
      return QStringLiteral("superseded");
    case WriteOutcome::Busy:
      return QStringLiteral("busy");
    case WriteOutcome::Expired:
      return QStringLiteral("expired");
  }
  // Reached only by a value outside the enum. With no default case, a compiler that checks
  // switches over enums can point out an enumerator added without its name here.
  return QString();
}

QString RequestSourceName(RequestSource source) {
  switch (source) {
    case RequestSource::CommandLine:
      return QStringLiteral("command line");
    case RequestSource::FinalWrite:
      return QStringLiteral("final write");
    case RequestSource::Mqtt:
      return QStringLiteral("mqtt");
    case RequestSource::Restore:
      return QStringLiteral("restore");
    case RequestSource::Control:
      return QStringLiteral("control");
  }
  return QString();
}

}  // namespace host
