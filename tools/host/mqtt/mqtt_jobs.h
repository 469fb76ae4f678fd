// Backup, diff and restore asked for on the broker, as jobs of the running line (cycle/jobs.h):
//
//   PREFIX/STATION/backup/set    in: {"id": ...} (or nothing); "single_read": true to read once
//   PREFIX/STATION/diff/set      in: {"id": ..., "file": {a backup file}}, or the file itself
//   PREFIX/STATION/restore/set   in: {"id": ..., "dry_run": true, "force": false, "file": {...}},
//                                or the file itself; only with --mqtt-allow-restore
//   PREFIX/STATION/ACTION/progress  {"id":...,"station":1,"phase":"backup","done":120,
//                                "total":350,"left":"0:41"}, at most every 100 ms
//   PREFIX/STATION/ACTION/result    the end, once: {"id":...,"station":1,"result":"ended",
//                                "exit_code":0,"output":"...","errors":"...","file":{...}}
//                                ("file": a backup's file, as --backup writes it); "result" is
//                                "busy" (a job of the station runs), "refused" (with "reason":
//                                a payload, station or action not taken), "stopping" (the run
//                                ends), "cancelled" (the run stopped first) or "ended"
//
// Not retained; kept while the broker is away, as the results of /set are. A payload is bounded
// as a parameter file is (16 MiB); the job checks the file as --diff and --restore check one.
#ifndef FRENIC_HOST_MQTT_JOBS_H
#define FRENIC_HOST_MQTT_JOBS_H

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>
#include <atomic>
#include <memory>
#include <mutex>

#include "cycle/jobs.h"
#include "mqtt/mqtt_client.h"

namespace host {

class MqttSession;

// The most bytes of a job's payload: a parameter file's bound.
constexpr qint64 kJobPayloadLimit = 16 * 1024 * 1024;

// The station and action of PREFIX/STATION/ACTION/set for ACTION backup, diff or restore.
bool ParseJobTopic(const QString& prefix, const QString& topic, qint32* station, JobAction* action);
// "backup", "diff", "restore".
QString JobActionName(JobAction action);

// What a job's payload asks for; false with the reason for one that cannot be taken.
struct JobAsk {
  QString id;  // the asker's, as JSON text; empty when it gave none
  JobOrder order;
};
bool ParseJobPayload(JobAction action, const QByteArray& payload, JobAsk* ask, QString* error);

class MqttJobs {
 public:
  // Until SetDesk, every job is refused ("this run takes no jobs").
  MqttJobs(const QString& prefix, const QList<qint32>& stations, bool allowRestore,
           MqttSession& session);
  ~MqttJobs();
  MqttJobs(const MqttJobs&) = delete;
  MqttJobs& operator=(const MqttJobs&) = delete;

  // Where the jobs go; set before the run, on the gateway's thread.
  void SetDesk(JobDesk* jobDesk) { desk = jobDesk; }
  // A message on one of the jobs' topics: begun, or answered at once. False for another topic.
  bool Handle(const MqttIncoming& message);
  // What the jobs have told since the last call, published. The gateway's thread.
  void PublishTold();
  bool AnyTold() const { return outbox->any.load(std::memory_order_relaxed); }
  // The gateway stops: nothing more is published. (The run's stop has ended its jobs.)
  void Close();

  // What a job tells, as its watcher hands it over from the job's thread.
  struct Told {
    QString topic;
    QByteArray json;
  };
  struct Outbox {
    std::mutex lock;
    QList<Told> told;
    std::atomic<bool> any{false};
    std::atomic<bool> closed{false};
  };

 private:
  void Answer(qint32 station, JobAction action, const QString& id, const QString& result,
              const QString& reason);

  const QString prefix;
  const QList<qint32> stations;
  const bool allowRestore;
  JobDesk* desk = nullptr;
  MqttSession& session;
  std::shared_ptr<Outbox> outbox = std::make_shared<Outbox>();
};

}  // namespace host

#endif  // FRENIC_HOST_MQTT_JOBS_H
