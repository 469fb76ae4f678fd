// The codes read at a period of their own (M09@0.5s): when each is due, on a clock the caller
// gives. The poller asks it every turn with one comparison, hands what is due to the driver as
// one-shot reads (served ahead of the read list) and tells it when each has ended; the codes
// without a period share the line's time that is left, in the read list's turn.
//
//   due:      first at the start, then a period after it was last due (a read that was late by
//             more than a period starts again from the time it was taken); never twice at once:
//             a read handed out is not due again until it has ended
//   away:     a read of a station that does not answer is not handed out (the station's probe
//             finds it again); it is due at once when the station is back
//   overload: when the periods ask for more requests a second than the line carries (less a
//             tenth kept for the codes in turn, where there are any), every period is stretched
//             in the same proportion
#ifndef FRENIC_HOST_CYCLE_PERIOD_SCHEDULE_H
#define FRENIC_HOST_CYCLE_PERIOD_SCHEDULE_H

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QtGlobal>
#include <limits>

namespace host {

class PeriodSchedule {
 public:
  // One word at one station, read every `periodMs`.
  struct Read {
    qint32 station = 0;
    qint32 area = 0;
    qint32 number = 0;
    qint64 periodMs = 0;
  };
  // The share of the line left to the codes in turn when the periods ask for all of it.
  static constexpr double kShareForTheRest = 0.10;

  // The reads from now on, each first due at `nowMs`; a word named twice at a station is read
  // at the later period; a read whose code does not exist (Remove) stays out while it is named.
  // Ids handed out before are ended no more.
  void Set(const QList<Read>& reads, qint64 nowMs);
  const QList<Read>& Reads() const { return reads; }
  // No read left (none given, or every one's code does not exist).
  bool Empty() const { return active == 0; }

  // The line carries `requestsPerSecond`; `shared`: codes in turn read beside the periods, and
  // kShareForTheRest of the line is theirs.
  void SetCapacity(double requestsPerSecond, bool shared);
  double AskedPerSecond() const { return askedPerSecond; }  // by the reads that are sent
  double CarriedPerSecond() const { return carriedPerSecond; }
  // What every period is multiplied by: 1 while the line carries what they ask.
  double Stretch() const { return stretch; }

  // Asked every turn: one comparison while nothing is due.
  bool AnyDue(qint64 nowMs) const { return nowMs >= nextDueMs; }
  // The reads due at `nowMs`, by the id each is handed out with; each is under way until
  // Ended(id).
  QList<qint32> TakeDue(qint64 nowMs);
  const Read& ReadOf(qint32 id) const { return reads.at(id % kIdsPerSet); }
  // The read handed out as `id` has ended, well or not (ids of an earlier Set are ignored).
  void Ended(qint32 id);

  // A station stopped answering (its reads are not handed out), or answers again (they are
  // due at once).
  void SetAway(qint32 station, bool away, qint64 nowMs);
  // The code does not exist at the station: it is read no more. True when it was read.
  bool Remove(qint32 station, qint32 area, qint32 number);

 private:
  static constexpr qint64 kNever = std::numeric_limits<qint64>::max();
  static constexpr qint32 kIdsPerSet = 1 << 20;  // 31 stations of 9 groups of 100 words fit
  struct State {
    qint64 dueMs = 0;
    bool underWay = false;
    bool removed = false;
  };
  void Rescale();
  void FindNextDue();

  QList<Read> reads;
  QList<State> states;
  QSet<qint32> away;
  qint32 firstId = 0;  // the ids of the current Set start here
  int active = 0;      // reads not removed
  double capacity = 0;
  bool sharesLine = false;
  double askedPerSecond = 0;
  double carriedPerSecond = 0;
  double stretch = 1;
  qint64 nextDueMs = kNever;  // the earliest due time of the reads not under way
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_PERIOD_SCHEDULE_H
