// Who holds a serial port that would not open: the lock file Qt's serial port leaves while a
// program has the port open (LCK..NAME in the system's lock directory, its first line the
// holder's process id), checked against the processes that run now.
#ifndef FRENIC_HOST_LINK_PORT_HOLDER_H
#define FRENIC_HOST_LINK_PORT_HOLDER_H

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

namespace host {

struct PortHolder {
  qint64 pid = 0;   // 0: no running holder found
  QString program;  // its name as the system has it ("frenic-poll")
};

// The lock file names Qt's serial port gives `portPath`: the path below /dev, or the whole path,
// its slashes as underscores ("LCK..ttyUSB0", "LCK.._tmp_line_port").
QStringList PortLockNames(const QString& portPath);

// The running program whose lock holds `portPath`, looked for in `lockDirectories`; a lock left
// by a program that has ended is none.
PortHolder FindPortHolder(const QString& portPath,
                          const QStringList& lockDirectories = {QStringLiteral("/run/lock"),
                                                                QStringLiteral("/var/lock"),
                                                                QStringLiteral("/tmp")});

}  // namespace host

#endif  // FRENIC_HOST_LINK_PORT_HOLDER_H
