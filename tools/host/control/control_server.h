// The control socket of a running line: a Unix stream socket (never TCP) on a thread of its own,
// plain POSIX calls around one poll(): no event loop of Qt's on the poller's side, and a stop
// that is one write to an eventfd. Mode 0660, the process's group: the service's group may ask,
// nobody else. Each peer is asked who it is (SO_PEERCRED) when it connects; its user name goes
// with its writes into the audit file.
//
//   socket thread   accept, read (lines of at most kControlRequestLimit), write what waits
//   poller thread   TakeWrites / TakeReads / Emit / Tick: the desk's other side
//   jobs' threads   a job's progress and end, as answer lines
//
// Lock order: deskLock before outLock; the jobs' watchers take outLock alone.
#ifndef FRENIC_HOST_CONTROL_CONTROL_SERVER_H
#define FRENIC_HOST_CONTROL_CONTROL_SERVER_H

#include <sys/types.h>

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "control/control_desk.h"
#include "cycle/events.h"
#include "cycle/jobs.h"
#include "cycle/request_queue.h"

namespace host {

// The most peers at once; one more is told so and let go.
constexpr int kControlPeerLimit = 16;
// The most answer bytes that may wait for a peer that does not read: past it the peer is let go.
constexpr qsizetype kControlOutLimit = 8 * 1024 * 1024;

// The socket's path: --control PATH (or the configuration's `control`), else
// $RUNTIME_DIRECTORY/control under the service manager; empty: no socket.
QString ControlSocketPath(const QString& given, const QString& runtimeDirectory);

// Whether a peer may ask: root, the server's own user, or a member of its group (its main group
// or one of `groups`, the peer's others). The socket's mode lets no one else connect; this holds
// should the file's mode or place be changed under it.
bool PeerMayAsk(uid_t uid, gid_t gid, const QList<gid_t>& groups, uid_t ownUid, gid_t ownGid);

struct ControlServerSetup {
  QString path;
  QList<qint32> stations;
  QString port;
  JobDesk* jobs = nullptr;
};

class ControlServer : public EventSink, public WriteSource {
 public:
  // Listens on `setup.path`: a socket file left there by a program that ended is replaced; one
  // that a program listens on, or a file that is no socket, is refused. Null with the reason.
  static std::unique_ptr<ControlServer> Start(const ControlServerSetup& setup, QString* error);
  ~ControlServer() override;
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Stops the thread, lets every peer go and removes the socket file. Called by the destructor.
  void Stop();
  const QString& Path() const { return path; }

  // EventSink: the ends of its requests, and the status at the turn after it was asked.
  void Emit(const Event& event) override;
  bool TakesSteadyValues() const override { return false; }
  void Tick(qint64 nowMs, const LineState& line, const RunSummary& counts) override;
  // WriteSource.
  QList<OutsideWrite> TakeWrites() override;
  QList<OutsideRead> TakeReads() override;
  bool AnyWaiting() const override { return toTake.load(); }

 private:
  struct Peer;
  ControlServer(const ControlServerSetup& setup, int listening, int wake, dev_t device,
                ino_t inode);
  void Serve();
  void Accept();
  // False when the peer is to go.
  bool ReadFrom(Peer& peer);
  bool WriteTo(Peer& peer);
  void Send(qint32 serial, const QByteArray& line);
  void Wake();

  const QString path;
  const int listenFd;
  const int wakeFd;  // an eventfd: answers wait, or the stop
  const dev_t socketDevice;
  const ino_t socketInode;  // the file this server made, removed at the end only if still it

  std::mutex deskLock;  // desk
  ControlDesk desk;
  std::atomic<bool> toTake{false};       // the desk holds reads or writes for the queue
  std::atomic<bool> statusAsked{false};  // a peer waits for a status

  std::mutex outLock;                   // outbox
  std::map<qint32, QByteArray> outbox;  // by peer: answer lines not yet with the socket thread
  std::map<qint32, bool> peersKnown;    // the peers the socket thread serves now

  std::map<qint32, std::unique_ptr<Peer>> peers;  // the socket thread's own
  qint32 nextSerial = 1;
  std::atomic<bool> stopping{false};
  std::thread thread;
};

}  // namespace host

#endif  // FRENIC_HOST_CONTROL_CONTROL_SERVER_H
