// frenic-poll as an MQTT gateway: what the poller observes, published to a broker, and writes
// asked for on the broker checked and handed to the poller. It speaks to the broker only through
// MqttConnection (mqtt_client.h), so everything here runs in tests without one.
//
// Topics, under PREFIX (--mqtt-prefix, default frenic/HOSTNAME):
//   PREFIX/status                 "online"; "line lost" while the serial line is away;
//                                 "offline" as the last will and at the end; retained
//   PREFIX/STATION/status         "online" once the station has answered, "offline" before and
//                                 while it does not answer; retained, with
//                                 the reason on PREFIX/STATION/status/reason
//   PREFIX/STATION/CODE           the value, retained, on each change of value or status (and
//                                 emptied, retained, when the code is no longer read):
//     {"value":30.00,"raw":3000,"unit":"Hz","name":"frequency command","code":"S05",
//      "station":1,"time":"2026-01-02T03:04:05.678Z","status":"good","status_code":1}
//                                 and for a bit code its bits by name as well:
//                                 "bits":{"FWD":true,"REV":false,"ACC":true,...}
//   PREFIX/STATION/CODE/error     a failed or given-up request, a refused /set, in one shape
//                                 (ErrorJson in mqtt_publish.h); not retained
//   PREFIX/STATION/CODE/set       in: a value in the code's unit ("30.5"), or an object with
//                                 "value" or "raw", and "time" (when it was asked for) and "id"
//                                 if wanted: {"value":30.5,"time":"2026-...Z","id":"a1"};
//                                 written only for codes of --mqtt-allow-write, when in range,
//                                 and only while fresh (--mqtt-write-max-age)
//   PREFIX/STATION/CODE/result    the end of each write from /set, with its "id": written
//                                 (with "read_back", the value one read after the write
//                                 found, and "took_ms"), refused with the inverter's NAK code,
//                                 given up, dropped, superseded (with the write in its place
//                                 as "by"), busy, expired; not retained, kept while the broker
//                                 is away. A /set with an MQTT 5 Response Topic gets the same
//                                 payload there too (its /error, when refused at once), with
//                                 its Correlation Data given back
//   PREFIX/STATION/backup|diff|restore/set, /progress, /result   jobs of the running line
//                                 (mqtt_jobs.h); restore only with --mqtt-allow-restore
//   PREFIX/gateway/resumed        the gateway's own mark, to itself, after each connection that
//                                 found its session: what the session kept comes before it
//   homeassistant/sensor|number|select/NODE/CODE/config   with --mqtt-discovery, retained;
//                                 emptied (retained) when its code is no longer read (a reload,
//                                 a restart, the inverter without it), with the value's topic
//   homeassistant/status          in, with --mqtt-discovery: at Home Assistant's "online" every
//                                 config is published again
//
// The config topics left retained are kept in a file of the state directory (--mqtt-state-dir,
// $STATE_DIRECTORY; mqtt_discovery_file.h), so that a gateway started again removes those it
// no longer publishes, and the values of their codes not read now.
//
// The gateway's session (client id frenic-poll/PREFIX) is kept by the broker for a day while the
// gateway is away, with the writes published meanwhile; each is judged fresh or expired when it
// comes (StaleReason).
//
// The gateway is the coordinator of its parts, each a file pair of its own: the names of the
// topics (mqtt_topics.h), the broker session with its backlog and the results kept while the
// broker is away (mqtt_session.h), the intake of /set and the writes handed to the poller
// (mqtt_intake.h), what is published of the values, stations, errors and results
// (mqtt_publish.h), and Home Assistant discovery (mqtt_discovery.h).
#ifndef FRENIC_HOST_MQTT_GATEWAY_H
#define FRENIC_HOST_MQTT_GATEWAY_H

#include <QtCore/QDateTime>
#include <QtCore/QList>
#include <QtCore/QString>
#include <functional>
#include <memory>

#include "codes/function_codes.h"
#include "codes/option_values.h"
#include "cycle/events.h"
#include "cycle/request_queue.h"
#include "mqtt/mqtt_client.h"
#include "mqtt/mqtt_discovery.h"
#include "mqtt/mqtt_discovery_file.h"
#include "mqtt/mqtt_intake.h"
#include "mqtt/mqtt_jobs.h"
#include "mqtt/mqtt_json.h"
#include "mqtt/mqtt_options.h"
#include "mqtt/mqtt_publish.h"
#include "mqtt/mqtt_session.h"
#include "mqtt/mqtt_topics.h"

namespace host {

class MqttGateway : public EventSink, public WriteSource {
 public:
  // `stations`, `polled` and `periodic` are what the poller reads cyclically (as SetPolled
  // takes them); `warn` tells the user of the broker coming and going; `clock` gives the time of
  // the values (UTC).
  MqttGateway(const MqttSettings& settings, const QList<qint32>& stations,
              const QList<CodeRef>& polled, std::unique_ptr<MqttConnection> connection,
              std::function<void(const QString&)> warn, std::function<QDateTime()> clock,
              const QList<ReadCode>& periodic = {});
  ~MqttGateway() override;  // Close()

  // Publishes "offline" and disconnects; idempotent.
  void Close();

  // The cycle's events: values, failed requests, the ends of writes from /set, the line.
  void Emit(const Event& event) override;
  QList<OutsideWrite> TakeWrites() override;
  // What the broker delivered, a write handed over and not taken yet, or what a job told: two
  // atomics and a flag, asked at every turn of the run loop.
  bool AnyWaiting() const override {
    return !closed && (session.AnyWaiting() || ledger.AnyHanded() || jobs.AnyTold());
  }
  bool TakesTicks() const override { return false; }  // it keeps nothing of the turns

  // What Emit makes of them.
  // A word read well (every read, changed or not); `cyclic` false for a one-shot read.
  void ValueRead(qint32 station, qint32 area, qint32 number, quint16 raw, qint32 status,
                 bool cyclic);
  // A failed reply: `givenUp` false while the driver repeats the request, true when it gave it
  // up with the failure code `status`. `reason` is the host's account, for people.
  void RequestFailed(qint32 station, qint32 area, qint32 number, bool isWrite, bool givenUp,
                     qint32 status, const QString& reason);
  // A write from TakeWrites has ended; `nak` is the inverter's code when it refused. A write
  // superseded names the write in its place: its id from TakeWrites (0 for one of the command
  // line) and its words.
  void WriteEnded(qint32 id, WriteOutcome outcome, qint32 status, int nak, const QString& reason,
                  qint32 supersededBy = 0, const QList<quint16>& newerWords = {});
  // The same from the write's event, with what was read back after it and the time it took.
  void WriteEnded(const Event& event);
  void LineLost(const QString& why);
  void LineBack();

  // Where backup, diff and restore asked for on the broker go (mqtt_jobs.h); none: refused.
  // Before the run.
  void SetJobDesk(JobDesk* desk) { jobs.SetDesk(desk); }

  bool Connected() const { return session.Connected(); }
  // Messages handed to the broker's connection since the start.
  qint64 MessagesSent() const { return session.MessagesSent(); }

  // The codes /set may write from now on (a configuration read again); the discovery configs
  // are published again to match, those of another kind or no longer offered removed.
  void SetAllowedWrites(const QList<CodeRef>& codes);
  // The codes polled from now on, in turn at every station and at their periods (at every
  // station or at one), for the discovery configs; a word no longer read loses its config and
  // its retained value.
  void SetPolled(const QList<CodeRef>& codes, const QList<ReadCode>& periodic = {});

 private:
  void HandleIncoming(const QList<MqttIncoming>& incoming);
  // What each connection publishes: the status, the stations, the configs, the values.
  void PublishState();
  void HandleSet(const MqttIncoming& message);
  // PREFIX/status, retained: "online", or "line lost" while the line is away.
  void PublishStatus();
  // The configs as they are now, retained (`everyConfig`: each sent again, else those not sent
  // yet), and those left retained before that are not among them removed, with the values of an
  // earlier run's codes not read now; the state file follows.
  void PublishDiscovery(bool everyConfig);
  // Home Assistant has started: the configs again, and the availability they follow.
  void DiscoveryAgain();
  // A read of the pass answered NAK 78 or 75: the inverter has no such code; its entity and its
  // retained value go, and do not come back.
  void CodeAbsent(qint32 station, qint32 area, qint32 number);

  const MqttSettings settings;
  const QList<qint32> stations;
  QList<CodeRef> allowedWrites;  // --mqtt-allow-write, and as a reload leaves it
  const std::function<QDateTime()> clock;
  MqttSession session;
  MqttPublisher publisher;
  MqttDiscovery discovery;
  // The discovery configs left retained at the broker, and the state file that keeps them.
  RetainedConfigs retainedConfigs;
  SetLedger ledger;  // the writes from /set handed to the poller and not ended yet
  MqttJobs jobs;     // backup, diff and restore asked for on the broker
  bool lineDown = false;
  bool stopping = false;  // Close: writes still coming are answered, not handed over
  bool closed = false;
};

// The gateway for frenic-poll's settings, connecting in the background; null with the reason
// in *error when the client cannot be set up.
std::unique_ptr<MqttGateway> StartMqttGateway(
    const MqttSettings& settings, const QList<qint32>& stations, const QList<CodeRef>& polled,
    const QList<ReadCode>& periodic, std::function<void(const QString&)> warn, QString* error);

}  // namespace host

#endif  // FRENIC_HOST_MQTT_GATEWAY_H
