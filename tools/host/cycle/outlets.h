// The sinks of a run, as the cycle hands them its events: every sink gets every event, in order,
// but for the steady values of the read list, which only the sinks that take them get
// (EventSink::TakesSteadyValues), and the loop's turns, which only the sinks that take them get.
// The run's clock stamps what is told here.
#ifndef FRENIC_HOST_CYCLE_OUTLETS_H
#define FRENIC_HOST_CYCLE_OUTLETS_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include "cycle/events.h"
#include "link/serial_line.h"

namespace host {

// Milliseconds from the start of the run, by the monotonic clock.
struct RunClock {
  static constexpr qint64 kNsPerMs = 1000000;
  qint64 startedNs = 0;

  void Start() { startedNs = MonotonicNs(); }
  qint64 Ms() const { return MsAt(MonotonicNs()); }
  qint64 MsAt(qint64 ns) const { return (ns - startedNs) / kNsPerMs; }
};

class Outlets {
 public:
  explicit Outlets(const RunClock& runClock) : clock(runClock) {}

  qint64 Now() const { return clock.Ms(); }
  // A sink; it must outlive the run.
  void Add(EventSink* sink) { sinks.append(sink); }
  // Asked when a run starts: which sinks take steady values and the loop's turns. The answers
  // hold for the whole run.
  void Start();

  // To every sink: as it is stamped, or stamped with the time now.
  void Tell(const Event& event) const {
    for (EventSink* sink : sinks) sink->Emit(event);
  }
  void Emit(Event event) const {
    event.atMs = clock.Ms();
    Tell(event);
  }
  void Note(const QString& text) const;
  void Warn(const QString& text) const;
  // A steady value of the read list: to the sinks that take such, one call each. While none
  // does, the value's event need not be made at all.
  bool AnyTakesSteady() const { return !steadySinks.isEmpty(); }
  void TellSteady(const Event& event) const {
    for (EventSink* sink : steadySinks) sink->Emit(event);
  }
  void Trace(const TraceRecord& record) const;
  void Tick(qint64 nowMs, const LineState& line, const RunSummary& counts) const {
    for (EventSink* sink : tickSinks) sink->Tick(nowMs, line, counts);
  }

 private:
  const RunClock& clock;
  QList<EventSink*> sinks;
  QList<EventSink*> tickSinks;    // the sinks that take the run loop's turns, from the start
  QList<EventSink*> steadySinks;  // the sinks that take steady values, from the start
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_OUTLETS_H
