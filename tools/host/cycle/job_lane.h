// The jobs' requests as the poller takes them (the jobs themselves, commissioning/line_jobs.h,
// are a layer above): each job asks for one code at a time from its own thread and waits; the
// poller takes a request when the line has room for it, hands it to the driver's queues between
// the reads of the polling, and answers it when the driver has judged it.
//
//   the codes with a period keep it     they are one-shot reads queued when due, ahead of a job's
//   the codes in turn keep half         a job's request only after a read of the read list
//                                       since the last one (when the read list is not empty)
//   the jobs take the rest              one job request in the driver at a time
//
// A job's read is a one-shot read of its own origin (kOriginJobRead): its word makes no row of
// the line's state and never reaches the queue of requests from outside. A job's write has a
// request id that queue never gives (below -1: it counts its own up from 1, and the
// read list's entries carry -1). A request the driver dropped from its
// queues unsent (after another was given up) is put back and taken again.
#ifndef FRENIC_HOST_CYCLE_JOB_LANE_H
#define FRENIC_HOST_CYCLE_JOB_LANE_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include "codes/function_codes.h"

namespace host {

// One code of one station: a read, or a write of one word.
struct LaneRequest {
  qint64 ticket = 0;  // the lane's number for it, from 1
  qint32 station = 1;
  qint32 area = 0;
  qint32 number = 0;
  bool isWrite = false;
  quint16 word = 0;  // a write's
};

// How it ended.
struct LaneAnswer {
  bool good = false;
  quint16 word = 0;      // a good read's
  int nak = 0;           // the inverter's error code when it answered NAK
  bool refusal = false;  // and the driver took it as final
  QString problem;       // what went wrong, for people
};

// What the poller sees of the jobs. Called from the poller's thread only.
class JobLane {
 public:
  virtual ~JobLane() = default;
  // The next request of a job to send; a write only when `writesToo`. False when none waits.
  virtual bool TakeRequest(bool writesToo, LaneRequest* request) = 0;
  // The request taken has ended.
  virtual void Answer(qint64 ticket, const LaneAnswer& answer) = 0;
  // The request taken was not sent (the driver emptied its queues): it is taken again later.
  virtual void PutBack(qint64 ticket) = 0;
  // The run stops: no request is taken any more, every job is cancelled, and each job's thread
  // has ended when this returns.
  virtual void StopJobs() = 0;
  // Whether a job's request may wait to be taken: asked twice a request, before anything else,
  // so it is cheap (an atomic); never false while one waits.
  virtual bool AnyRequest() const = 0;
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_JOB_LANE_H
