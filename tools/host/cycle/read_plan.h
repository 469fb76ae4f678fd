// The read list as the host plans it: one entry per word and station, by station, then by group
// and number within it; a code that the inverter does not have taken out of the pass; and the
// health of each station, so that one that does not answer keeps one word in the pass until it
// answers again, and the other stations keep their rate.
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

  // Every word of `variables` at each station; a word named twice is read once a pass.
  void Build(const QList<qint32>& stations, const QList<CodeRef>& variables);
  const QList<Word>& Words() const { return words; }

  // Hands the driver the read list again: every word of every station, without the codes that
  // do not exist, and one word only of a silent station when several are polled. Returns its
  // length.
  qint32 HandTo(RequestStep& step) const;

  // True when the word was in the pass and is now taken out.
  bool MarkAbsent(qint32 station, qint32 area, qint32 number);
  // A station of several given up for no reply; true when it was not silent before.
  bool MarkSilent(qint32 station);
  // A good reply from the station; true when it was silent.
  bool MarkAnswering(qint32 station);
  bool IsSilent(qint32 station) const { return silent.value(station, false); }
  bool SeveralStations() const { return stationCount > 1; }

 private:
  QList<Word> words;
  QMap<qint32, bool> silent;
  qsizetype stationCount = 0;
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_READ_PLAN_H
