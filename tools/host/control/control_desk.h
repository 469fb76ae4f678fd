// The control socket's API without the socket: a request line of a peer in, its answers out, as
// one JSON object a line each (the answers carry the request's "id" when it gave one). The server
// (control_server.h) owns the socket and the threads and calls this under its lock; the tests
// call it directly.
//
//   request   {"verb": "read"|"write"|"status"|"cancel"|"backup"|"diff"|"restore", "id": ..., ...}
//   answers   {"id": ..., "event": "value"|"failed"|"end"|"status"|"accepted"|"progress"|
//                                  "cancelled"|"error", ...}
//
// Reads and writes go into the queue of requests from outside (cycle/request_queue.h) as a
// WriteSource's do, numbered here; their ends come back as the queue's events and are matched by
// that number and the source Control. Backup, diff and restore are jobs of the running line
// (cycle/jobs.h), whose progress and end a watcher turns into answers. The status is made from
// the line's state and the run's counts on the poller's thread, at its turn, only when asked.
#ifndef FRENIC_HOST_CONTROL_CONTROL_DESK_H
#define FRENIC_HOST_CONTROL_CONTROL_DESK_H

#include <QtCore/QByteArray>
#include <QtCore/QHash>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QtGlobal>
#include <atomic>
#include <functional>
#include <map>
#include <memory>

#include "cycle/events.h"
#include "cycle/jobs.h"
#include "cycle/line_state.h"
#include "cycle/request_queue.h"
#include "cycle/run_summary.h"

namespace host {

// The most bytes of one request line, its line end apart.
constexpr qsizetype kControlRequestLimit = 64 * 1024;
// The most reads and writes one peer may have open at once (a read of F07:2 at two stations is
// four); past it a request is answered busy.
constexpr int kControlOpenLimit = 64;
// The longest "id" text a request may give.
constexpr int kControlIdLimit = 64;

// A peer of the socket: its connection's number and the user the system says it runs as.
struct ControlPeer {
  qint32 serial = 0;
  QString user;
};

struct ControlDeskSetup {
  QList<qint32> stations;   // the stations the line polls: requests name these only
  QString port;             // the line's port, for the status
  qint64 pid = 0;           // this process, for the status
  JobDesk* jobs = nullptr;  // backup, diff and restore; null: answered as not available
  // An answer line (without its line end) for the peer `serial`. Called under the desk's caller's
  // lock, and from the jobs' threads: it must be safe from any thread.
  std::function<void(qint32 serial, const QByteArray& line)> send;
};

class ControlDesk {
 public:
  explicit ControlDesk(ControlDeskSetup setup);

  // One request line of `peer`, its line end taken off.
  void Request(const ControlPeer& peer, const QByteArray& line);
  // A line of `peer` was longer than kControlRequestLimit: the rest of it is skipped.
  void TooLong(const ControlPeer& peer);
  // The peer hung up: its jobs are cancelled, its reads and writes not handed over yet dropped,
  // the others left to end unanswered.
  void Gone(qint32 serial);

  // The poller's side (its thread): what to hand to the queue, the ends, the status.
  QList<OutsideWrite> TakeWrites();
  QList<OutsideRead> TakeReads();
  bool HasToTake() const { return !writes.isEmpty() || !reads.isEmpty(); }
  // A request's end: the queue's WriteDone, WriteFailed, OnceValue, OnceFailed of the source
  // Control. Others are not the desk's.
  void Ended(const Event& event);
  bool StatusAsked() const { return !statusAsked.isEmpty(); }
  void AnswerStatus(qint64 nowMs, const LineState& line, const RunSummary& counts);

 private:
  // A read or write handed to the queue, until its end.
  struct Open {
    qint32 serial = 0;
    QByteArray id;       // the request's id as JSON text; empty: it gave none
    bool read = false;   // a word of a read request, else a write
    qint32 request = 0;  // a read: the number of its request, whose words end one by one
  };
  // A read request of several words: how many are still open.
  struct ReadRequest {
    qint32 serial = 0;
    QByteArray id;
    int open = 0;
    int values = 0;
    int failed = 0;
  };
  struct Job {
    qint32 serial = 0;
    QByteArray id;
    qint32 jobId = 0;
    std::shared_ptr<std::atomic<bool>> ended;  // set by its watcher, from the job's thread
  };

  void Answer(qint32 serial, const QByteArray& id, QJsonObject answer,
              const QByteArray& rawMember = QByteArray(),
              const QByteArray& rawValue = QByteArray());
  void Refuse(qint32 serial, const QByteArray& id, const QString& why);
  void Read(const ControlPeer& peer, const QByteArray& id, const QJsonObject& request);
  void Write(const ControlPeer& peer, const QByteArray& id, const QJsonObject& request);
  void Cancel(const ControlPeer& peer, const QByteArray& id, const QJsonObject& request);
  void BeginJob(const ControlPeer& peer, const QByteArray& id, const QString& verb,
                const QJsonObject& request);
  // The stations a request names ("station" or "stations"), each one the line polls; all of them
  // when it names none and `allWhenNone`.
  bool StationsOf(const QJsonObject& request, bool allWhenNone, QList<qint32>* stations,
                  QString* error) const;
  int OpenOf(qint32 serial) const;

  const ControlDeskSetup setup;
  qint32 nextNumber = 1;       // the queue's number of the next read or write
  QList<OutsideWrite> writes;  // asked for, not handed over yet
  QList<OutsideRead> reads;
  std::map<qint32, Open> open;  // by the queue's number
  std::map<qint32, ReadRequest> readRequests;
  QList<Job> jobs;
  QList<QPair<qint32, QByteArray>> statusAsked;  // peers waiting for a status, with the ids
};

}  // namespace host

#endif  // FRENIC_HOST_CONTROL_CONTROL_DESK_H
