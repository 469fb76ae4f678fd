// What an outlet beside the terminal (the MQTT gateway) learns from the poller, and the writes it
// may hand back. The poller calls these from its own thread, between requests; an observer that
// talks to something slow keeps that work off this thread and only queues here.
#ifndef FRENIC_HOST_POLL_OBSERVER_H
#define FRENIC_HOST_POLL_OBSERVER_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include "function_codes.h"

namespace host {

// A write asked for from outside the command line, with the observer's own number for it.
struct OutsideWrite {
  qint32 id = 0;  // the observer's; handed back in WriteEnded
  qint32 station = 1;
  WriteRequest write;
};

enum class WriteOutcome {
  Written,  // every block answered well
  Refused,  // the inverter answered with a NAK
  GivenUp,  // no good reply within the retries, or the driver did not take it
  Dropped,  // the driver emptied its queue after another request was given up
};

class PollObserver {
 public:
  virtual ~PollObserver() = default;

  // A word read well (every read, changed or not); `cyclic` false for a one-shot read.
  virtual void ValueRead(qint32 station, qint32 area, qint32 number, quint16 raw, qint32 status,
                         bool cyclic) = 0;
  // A failed reply: `givenUp` false while the driver repeats the request, true when it gave it
  // up with the failure code `status`. `reason` is the host's account ("no reply", "NAK 78: ...").
  virtual void RequestFailed(qint32 station, qint32 area, qint32 number, bool isWrite, bool givenUp,
                             qint32 status, const QString& reason) = 0;
  // A write from TakeWrites has ended.
  virtual void WriteEnded(qint32 id, WriteOutcome outcome, qint32 status,
                          const QString& reason) = 0;
  virtual void LineLost(const QString& why) = 0;
  virtual void LineBack() = 0;
  // Called about every 20 ms or after each request: the writes asked for since the last call.
  virtual QList<OutsideWrite> TakeWrites() = 0;
};

}  // namespace host

#endif  // FRENIC_HOST_POLL_OBSERVER_H
