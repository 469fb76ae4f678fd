// What --check does beyond reading the options: every file the run will open is opened as the
// run opens it, and nothing is written, so that a configuration that checks good starts.
//
//   --audit FILE           appended to: FILE, when it is there, opened to append to (and closed,
//                          nothing written); when it is not, its directory must take a new file
//                          (the run makes it; the check does not)
//   --backup FILE          replaced when the backup has ended, through a new file beside it: the
//                          directory must take one, and FILE, when it is there, be a regular file
//                          that may be written
//   --diff, --restore FILE read and checked as the run reads it, with a saved inverter for each
//                          station of the run
//   --codes FILE           read with the options already (ParseOptions)
//   --driver PATH          the module loaded as the run loads it
//   --mqtt-...             completed as at the start: the authority's file readable, the user of
//                          a password from the environment given
//
// The port is not opened: opening a serial device switches its modem lines, and would take the
// line from a program that runs on it now.
#ifndef FRENIC_HOST_APP_START_CHECK_H
#define FRENIC_HOST_APP_START_CHECK_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include "app/host_options.h"

namespace host {

// The faults that would stop the run of `parsed` at its start, one message each, naming the
// option (at its place in the configuration file, when the file gives it), the path and the
// reason. `programDirectory` is where the module is looked for first; `hostName` and
// `passwordVariable` complete the MQTT settings as the start does.
QStringList StartFaults(const ParsedOptions& parsed, const QString& programDirectory,
                        const QString& hostName, const QString& passwordVariable);

// True when the file at `path` can be appended to (or made, when it is not there), found without
// writing or making it. False with the reason in *reason.
bool CheckAppendable(const QString& path, QString* reason);

// True when the file at `path` can be replaced by a new file written beside it and renamed over
// it, found without writing anything. False with the reason in *reason.
bool CheckReplaceable(const QString& path, QString* reason);

}  // namespace host

#endif  // FRENIC_HOST_APP_START_CHECK_H
