// A line for people as a log that keeps fields beside the text takes it (the journal, under a
// service manager): its priority, its text, and what it is about, as numbers taken from the
// event, never read back out of the text. The report says what it would print through this, and
// the service part writes it to the journal; the parts beside each other meet here, below both.
#ifndef FRENIC_HOST_CYCLE_LOG_OUTPUT_H
#define FRENIC_HOST_CYCLE_LOG_OUTPUT_H

#include <QtCore/QString>
#include <QtCore/QtGlobal>

#include "cycle/events.h"

namespace host {

// Priorities as syslog numbers them.
constexpr int kLogError = 3;
constexpr int kLogWarning = 4;
constexpr int kLogInfo = 6;

struct LogLine {
  int priority = kLogInfo;
  QString message;     // without the program's name or the time; may hold several lines
  qint32 station = 0;  // the station it is about; 0 for none
  qint32 area = -1;    // the code it is about; -1 for none
  qint32 number = -1;
  int nak = 0;         // the inverter's error code when it answered NAK; 0 for none
  qint32 writeId = 0;  // a write asked for from outside: the asker's number for it; 0 for none
};

// The line about `event`: its station, code, NAK and outside write, as the event has them.
inline LogLine LogLineAbout(const Event& event, int priority, const QString& message) {
  LogLine line;
  line.priority = priority;
  line.message = message;
  line.station = qMax(0, event.station);
  if (event.area >= 0) {
    line.area = event.area;
    line.number = event.number;
  }
  line.nak = event.nak;
  line.writeId = event.writeId;
  return line;
}

class LogOutput {
 public:
  virtual ~LogOutput() = default;
  // One entry. False when the log could not take it: the caller then prints it as it would
  // without a log, so that nothing is lost.
  virtual bool Write(const LogLine& line) = 0;
};

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_LOG_OUTPUT_H
