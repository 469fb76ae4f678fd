// frenic-poll as the client of a running line's control socket (--via SOCKET): the same backup,
// diff, restore, writes and one-shot reads as on a port, asked of the program that holds the port,
// with the same output, exit codes, progress bar and files, and --status of the run so far.
#ifndef FRENIC_HOST_CONTROL_CONTROL_CLIENT_H
#define FRENIC_HOST_CONTROL_CONTROL_CLIENT_H

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QTextStream>
#include <atomic>

#include "codes/function_codes.h"
#include "commissioning/commissioning_options.h"
#include "commissioning/parameter_file.h"

namespace host {

struct ViaSettings {
  QString socketPath;
  QList<qint32> stations;  // -a; empty: every station of the line
  CommissioningSettings commissioning;
  QList<WriteRequest> writes;  // --write
  QList<CodeRef> reads;        // -1 CODES: each read once
  bool status = false;         // --status
};

// Runs the request through the socket and returns the exit code, as the same options on a port
// would: 3 when the socket cannot be reached. `progress`: `err` is a terminal, for the bar.
int RunVia(const ViaSettings& settings, QTextStream& out, QTextStream& err, bool progress,
           const std::atomic<int>& interrupts);

// The backup of a job's end ("backup", the file's JSON) as the file a port run writes: read as
// the file's own reader takes it. False, with the reason, for one that reader refuses.
bool BackupFromAnswer(const QJsonObject& backup, ParameterFile* file, QString* error);

// A connection to a control socket, one JSON line each way; every wait is bounded.
class ControlConnection {
 public:
  ControlConnection() = default;
  ~ControlConnection();
  ControlConnection(const ControlConnection&) = delete;
  ControlConnection& operator=(const ControlConnection&) = delete;

  bool Connect(const QString& path, QString* error);
  bool Send(const QByteArray& line);
  // The next answer within `waitMs`: Got, or Waiting when none came, or Closed when the server
  // hung up (or sent what is no JSON object).
  enum class Next { Got, Waiting, Closed };
  Next Take(int waitMs, QJsonObject* answer, QByteArray* line = nullptr);

 private:
  int fd = -1;
  QByteArray pending;
};

// The way to a port that would not open because a running frenic-poll holds it: "the port is
// held by frenic-poll (pid N): use --via SOCKET", the socket found among those listening on the
// system whose status names that process. Empty when no running holder is found.
QString HeldPortAdvice(const QString& portPath);

}  // namespace host

#endif  // FRENIC_HOST_CONTROL_CONTROL_CLIENT_H
