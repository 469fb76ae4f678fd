#include "link/port_holder.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

namespace host {

QStringList PortLockNames(const QString& portPath) {
  QStringList names;
  const auto add = [&names](QString name) {
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.prepend(QStringLiteral("LCK.."));
    if (!names.contains(name)) names << name;
  };
  if (portPath.startsWith(QLatin1String("/dev/"))) add(portPath.mid(5));
  add(portPath);
  return names;
}

PortHolder FindPortHolder(const QString& portPath, const QStringList& lockDirectories) {
  for (const QString& directory : lockDirectories) {
    for (const QString& name : PortLockNames(portPath)) {
      QFile lock(QDir(directory).filePath(name));
      if (!lock.open(QIODevice::ReadOnly)) continue;
      // A lock file is a few short lines; a larger one is not Qt's.
      const QByteArray first = lock.read(64).split('\n').value(0).trimmed();
      bool number = false;
      const qint64 pid = first.toLongLong(&number);
      if (!number || pid <= 0) continue;
      QFile command(QStringLiteral("/proc/%1/comm").arg(pid));
      if (!command.open(QIODevice::ReadOnly)) continue;  // it has ended: the lock is stale
      // A process that started after the lock was made has only taken the number of its maker.
      const QDateTime started =
          QFileInfo(QStringLiteral("/proc/%1").arg(pid)).lastModified().addSecs(-1);
      if (QFileInfo(lock).lastModified() < started) continue;
      PortHolder holder;
      holder.pid = pid;
      holder.program = QString::fromLocal8Bit(command.read(64).trimmed());
      return holder;
    }
  }
  return {};
}

}  // namespace host
