#include "cycle/outlets.h"

namespace host {

void Outlets::Start() {
  steadySinks = false;
  tickSinks.clear();
  for (EventSink* sink : std::as_const(sinks)) {
    if (sink->TakesSteadyValues()) steadySinks = true;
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

void Outlets::TellSteady(const Event& event) const {
  for (EventSink* sink : sinks) {
    if (sink->TakesSteadyValues()) sink->Emit(event);
  }
}

void Outlets::Trace(const TraceRecord& record) const {
  for (EventSink* sink : sinks) sink->Trace(record);
}

}  // namespace host
