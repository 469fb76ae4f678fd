// frenic-poll as a whole, apart from the process it runs in: options, the driver module, the
// simulator for --simulate, the line, the cycle and the output. main() only adds the signals.
#ifndef FRENIC_HOST_HOST_MAIN_H
#define FRENIC_HOST_HOST_MAIN_H

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTextStream>
#include <atomic>

#include "codes/exit_codes.h"

namespace host {

// From a signal handler: SIGHUP, the configuration file is to be read again.
void NoteReloadAsked();

// Runs frenic-poll with `arguments` (those after the program's name). `programDirectory` is where
// the driver module is looked for first; `terminal` says whether `out` is a terminal;
// `interrupts` counts Ctrl-C (1: stop after the final writes, 2: stop at once). `out` and `err`
// write to the process's standard output and error, of which it asks whether the journal reads
// them (JOURNAL_STREAM). Returns the exit code.
int RunHost(const QStringList& arguments, const QString& programDirectory, QTextStream& out,
            QTextStream& err, bool terminal, const std::atomic<int>& interrupts);

}  // namespace host

#endif  // FRENIC_HOST_HOST_MAIN_H
