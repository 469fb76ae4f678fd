// What the cycle needs to know of a run: how each request goes on the line (the request step's
// settings, which backup, diff and restore share), and what the poller reads, writes and when it
// stops. The command line fills them (app/host_options.h); nothing here parses.
#ifndef FRENIC_HOST_CYCLE_POLL_SETTINGS_H
#define FRENIC_HOST_CYCLE_POLL_SETTINGS_H

#include <QtCore/QList>
#include <QtCore/QtGlobal>

#include "codes/function_codes.h"
#include "codes/option_values.h"

namespace host {

// How one request goes on the line.
struct ExchangeSettings {
  qint32 retryLimit = 2;  // failed replies repeated before a request is given up
  bool packed = false;    // packed frames in place of the inverter's ASCII frames
  int readTimeoutMs = 500;
  int writeTimeoutMs = 1000;
  int gapMs = 10;          // least pause after a reply before the next request (the devices ask 10)
  int reopenMaxMs = 2000;  // longest wait between attempts to reopen a vanished port
  bool echo = false;       // strip a 2-wire adapter's echo of each request
  bool trace = false;      // each exchange also gets its wall-clock time, for the trace
};

// A run of the poller.
struct PollSettings {
  // The driver and its settings record.
  QList<qint32> stations{1};  // every code is read from each; -a 1,12 or -a 1:5
  qint32 retryLimit = 2;      // failed replies repeated before a request is given up
  qint32 blockSize = 8;       // most words in one write or one-shot request
  bool packed = false;        // packed frames in place of the inverter's ASCII frames
  bool localWrites = false;   // writes stay in the driver's store (write target other than 2)
  bool echo = false;          // strip a 2-wire adapter's echo of each request

  // Timing, in milliseconds.
  int readTimeoutMs = 500;
  int writeTimeoutMs = 1000;
  int intervalMs = 0;      // a pass over the variables starts every intervalMs; 0: back to back
  int gapMs = 10;          // least pause after a reply before the next request (the devices ask 10)
  int reopenMaxMs = 2000;  // longest wait between attempts to reopen a vanished port
  int probeMaxMs = 30000;  // longest wait between probes of a station that does not answer

  // What to do.
  QList<CodeRef> variables;         // read cyclically, in the read list's turn
  QList<ReadCode> periodicReads;    // read each at its period (M09@0.5s); the last given wins
  QList<CodeRef> onceReads;         // read once each
  QList<WriteRequest> writes;       // written at the start
  QList<WriteRequest> finalWrites;  // written when polling stops, before the summary
  int finalTimeoutMs = 3000;        // how long the final writes are tried until confirmed

  // When to stop (all zero: on Ctrl-C only).
  bool onePass = false;
  qint64 count = 0;  // requests
  qint64 durationMs = 0;

  bool trace = false;  // each exchange as a trace record
};

inline ExchangeSettings ExchangeSettingsFrom(const PollSettings& settings) {
  ExchangeSettings exchange;
  exchange.retryLimit = settings.retryLimit;
  exchange.packed = settings.packed;
  exchange.readTimeoutMs = settings.readTimeoutMs;
  exchange.writeTimeoutMs = settings.writeTimeoutMs;
  exchange.gapMs = settings.gapMs;
  exchange.reopenMaxMs = settings.reopenMaxMs;
  exchange.echo = settings.echo;
  exchange.trace = settings.trace;
  return exchange;
}

}  // namespace host

#endif  // FRENIC_HOST_CYCLE_POLL_SETTINGS_H
