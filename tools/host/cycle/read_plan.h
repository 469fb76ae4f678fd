// The read list as the host plans it: one entry per word and station, by station, then by group
// and number within it; a code that the inverter does not have taken out of the pass; and the
// health of each station. Of several stations, one given up for no reply is away: its codes
// leave the pass, so that the others keep their rate, and it is probed alone, one request a
// probe, the first 1 s after it went away, then twice as long after each probe that finds it
// silent, at most the longest wait given; its first good answer brings its codes back.
#ifndef FRENIC_HOST_CYCLE_READ_PLAN_H
#define FRENIC_HOST_CYCLE_READ_PLAN_H

#include <QtCore/QList>
#include <QtCore/QMap>
#include <QtCore/QtGlobal>

#include "codes/function_codes.h"

namespace host {

class RequestStep;

class ReadPlan {
 public:
  // A word of the read list at one station.
  struct Word {
    qint32 station = 0;
    qint32 area = 0;
    qint32 number = 0;
    bool absent = false;  // answered NAK 78 or 75: no such code there; out of the pass
  };

  // Every word of `variables` at each station; a word named twice is read once a pass. The
  // words `apart` (read at a period of their own) stay out of it.
  void Build(const QList<qint32>& stations, const QList<CodeRef>& variables,
             const QList<Word>& apart = {});
  // Other codes for the same stations, while polling: the stations' health stays, and so does
  // what was learnt of a code that stays (a code that does not exist).
  void SetCodes(const QList<qint32>& stations, const QList<CodeRef>& variables,
                const QList<Word>& apart = {});
  const QList<Word>& Words() const { return words; }

  // Hands the driver the read list again: every word of every station, without the codes that
  // do not exist, and one word only of a silent station when several are polled. Returns its
  // length.
  qint32 HandTo(RequestStep& step) const;

  // True when the word was in the pass and is now taken out.
  bool MarkAbsent(qint32 station, qint32 area, qint32 number);
  // A station of several given up for no reply at `nowMs`; true when it was not away before.
  bool MarkAway(qint32 station, qint64 nowMs);
  // An answer from the station (a good reply, or a refusal); true when it was away.
  bool MarkAnswering(qint32 station);
  // Asked for every request: no look-up while every station answers.
  bool IsAway(qint32 station) const { return awayCount > 0 && health.value(station).away; }
  bool AnyAway() const { return awayCount > 0; }
  bool SeveralStations() const { return stationCount > 1; }

  // The stations away whose probe is due at `nowMs`, each then marked as probing.
  QList<qint32> TakeDueProbes(qint64 nowMs);
  // The word a probe of the station reads: its first code still in the pass, else its first.
  Word ProbeWord(qint32 station) const;
  // A probe found the station silent at `nowMs`: the next one waits twice as long.
  void ProbeFailed(qint32 station, qint64 nowMs);
  void SetLongestProbeWait(qint64 ms) { longestProbeWaitMs = ms; }

 private:
  struct Health {
    bool away = false;
    bool probing = false;  // a probe is queued and has not ended
    qint64 nextProbeAtMs = 0;
    qint64 probeWaitMs = 0;
  };

  QList<Word> words;
  QMap<qint32, Health> health;
  qsizetype stationCount = 0;
  int awayCount = 0;
  qint64 longestProbeWaitMs = 30000;
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_READ_PLAN_H
