/*
 * Tries out what a run needs at its start and gathers the faults as messages. StartFaults calls
 * the checks in a fixed order and goes on after a failure, so one call can report several faults.
 * Each check returns false with its reason, and StartFaults puts the option and its place in the
 * configuration file before it. The checks share one reason string, so each message must be built
 * before the next check runs.
 */
#include "app/start_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <cerrno>
#include <cstring>

#include "commissioning/parameter_file.h"
#include "link/driver_module.h"

namespace host {
namespace {

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The directory a new file at `path` goes into must be there and take a new file.
bool DirectoryTakesAFile(const QString& path, QString* reason) {
  // A bare file name resolves against the current directory, so a relative path is judged from
  // where the program runs.
  const QString directory = QFileInfo(path).absolutePath();
  const QFileInfo info(directory);
  if (!info.exists()) {
    *reason = QStringLiteral("its directory %1 does not exist").arg(directory);
    return false;
  }
  if (!info.isDir()) {
    *reason = QStringLiteral("%1 is not a directory").arg(directory);
    return false;
  }
  // Making an entry in a directory needs search permission as well as write permission. access()
  // only asks, so no trial file is left behind.
  if (::access(QFile::encodeName(directory).constData(), W_OK | X_OK) != 0) {
    *reason = QStringLiteral("its directory %1 takes no new file (%2)")
                  .arg(directory, SystemReason(errno));
    return false;
  }
  return true;
}

// A --diff or --restore file, read and checked as the run reads it, for each station.
bool CheckSavedFile(const QString& path, const QList<qint32>& stations, QString* reason) {
  QByteArray bytes;
  // StartFaults adds no path to a reason from here, so the messages built below begin with the
  // path themselves.
  if (!ReadParameterBytes(path, kParameterFileLimit, &bytes, reason)) return false;
  ParameterFile file;
  QString why;
  if (!ParseParameterFile(bytes, &file, &why)) {
    *reason = QStringLiteral("%1 is refused: %2").arg(path, why);
    return false;
  }
  // The first station without an inverter in the file ends the check. With no stations, a file
  // that parses is enough.
  for (qint32 station : stations) {
    if (InverterFor(file, station, &why) == nullptr) {
      *reason = path + QStringLiteral(": ") + why;
      return false;
    }
  }
  return true;
}

}  // namespace

bool CheckAppendable(const QString& path, QString* reason) {
  const QFileInfo info(path);
  if (!info.exists()) return DirectoryTakesAFile(path, reason);
  // This must come before open(): opening a FIFO for writing, for example, would wait for a
  // reader.
  if (!info.isFile()) {
    *reason = QStringLiteral("not a regular file");
    return false;
  }
  // As the run opens it, without O_CREAT: nothing is made, and nothing is written.
  const int file =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY);
  if (file < 0) {
    *reason = QStringLiteral("cannot be opened to append to (%1)").arg(SystemReason(errno));
    return false;
  }
  ::close(file);
  return true;
}

bool CheckReplaceable(const QString& path, QString* reason) {
  const QFileInfo info(path);
  if (info.exists()) {
    if (!info.isFile()) {
      *reason = QStringLiteral("not a regular file");
      return false;
    }
    if (::access(QFile::encodeName(path).constData(), W_OK) != 0) {
      *reason = QStringLiteral("cannot be written (%1)").arg(SystemReason(errno));
      return false;
    }
  }
  // Needed for an existing file too, since the replacement is first written as a new file beside
  // it.
  return DirectoryTakesAFile(path, reason);
}

QStringList StartFaults(const ParsedOptions& parsed, const QString& programDirectory,
                        const QString& hostName, const QString& passwordVariable) {
  const HostOptions& options = parsed.options;
  QStringList faults;
  // A fault of an option the configuration file gives, at the option's place there.
  const auto fault = [&](const QString& option, const QString& text) {
    // An option without a place there gets an empty prefix, and the text stands alone.
    faults << parsed.filePlaces.value(option) + text;
  };
  QString reason;
  QString option;
  // Completed on a copy, because `parsed` is const; the completed settings are dropped on return.
  MqttSettings mqtt = options.mqtt;
  // The MQTT settings come from several options, so the call names the one at fault; the checks
  // below know theirs beforehand.
  if (!CompleteMqttSettings(&mqtt, hostName, passwordVariable, &reason, &option)) {
    fault(option, reason);
  }
  DriverModule module;
  if (!module.Load(options.driverPath, programDirectory, &reason)) {
    fault(QStringLiteral("driver"), reason);
  }
  if (!options.auditPath.isEmpty() && !CheckAppendable(options.auditPath, &reason)) {
    fault(QStringLiteral("audit"), QStringLiteral("--audit %1: %2").arg(options.auditPath, reason));
  }
  const CommissioningSettings& commissioning = options.commissioning;
  switch (commissioning.action) {
    case CommissioningAction::Backup:
      if (!CheckReplaceable(commissioning.file, &reason)) {
        fault(QStringLiteral("backup"),
              QStringLiteral("--backup %1: %2").arg(commissioning.file, reason));
      }
      break;
    case CommissioningAction::Diff:
    case CommissioningAction::Restore: {
      // Serves both as the key into filePlaces and as the option's name in the message.
      const QString name = commissioning.action == CommissioningAction::Diff
                               ? QStringLiteral("diff")
                               : QStringLiteral("restore");
      if (!CheckSavedFile(commissioning.file, options.stations, &reason)) {
        fault(name, QStringLiteral("--") + name + QLatin1Char(' ') + reason);
      }
      break;
    }
    case CommissioningAction::None:
      break;
  }
  return faults;
}

}  // namespace host
