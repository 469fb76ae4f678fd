/*
 * Splits out the sinks that want steady values or ticks, and sends free text and traces to every
 * sink; one added after Start gets no steady values or ticks until the next Start.
 */
#include "cycle/outlets.h"

namespace host {

void Outlets::Start() {
  steadySinks.clear();
  tickSinks.clear();
  for (EventSink* sink : std::as_const(sinks)) {
    if (sink->TakesSteadyValues()) steadySinks.append(sink);
    if (sink->TakesTicks()) tickSinks.append(sink);
  }
}

void Outlets::Note(const QString& text) const {
  Event event;
  event.kind = EventKind::Note;
  event.detail = text;
  Emit(event);
}

void Outlets::Warn(const QString& text) const {
  Event event;
  event.kind = EventKind::Warning;
  event.detail = text;
  Emit(event);
}

void Outlets::Trace(const TraceRecord& record) const {
  for (EventSink* sink : sinks) sink->Trace(record);
}

}  // namespace host
