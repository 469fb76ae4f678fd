// libmosquitto behind MqttConnection. The library's network loop runs in a thread of our own
// (not mosquitto_loop_start), so that every failure, a refused login and a failed TLS handshake
// included, is followed by another attempt after a growing pause, and the thread only ends when
// the program closes the connection. Publish is called from the poller's thread; libmosquitto
// queues the packet and wakes the loop (mosquitto_threaded_set), so no caller waits on the network.
#include "mqtt/mqtt_client.h"

#include <mosquitto.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace host {
namespace {

constexpr int kLoopTimeoutMs = 100;  // how soon the thread notices a close
constexpr int kQos = 1;
constexpr size_t kIncomingLimit = 1000;  // messages not yet taken
constexpr int kCloseLoops = 10;          // of kLoopTimeoutMs, to send the last packets

std::once_flag libraryReady;

QString Reason(int code) {
  if (code == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
  return QString::fromUtf8(mosquitto_strerror(code));
}

class MosquittoConnection : public MqttConnection {
 public:
  explicit MosquittoConnection(const MqttConnectSettings& connectSettings)
      : settings(connectSettings) {}

  ~MosquittoConnection() override {
    Close(QString(), QByteArray());
    if (client != nullptr) mosquitto_destroy(client);
  }

  bool SetUp(QString* error) {
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    client = mosquitto_new(settings.clientId.toUtf8().constData(), /*clean_session=*/true, this);
    if (client == nullptr) {
      *error = QStringLiteral("the MQTT client could not be made: ") + Reason(MOSQ_ERR_ERRNO);
      return false;
    }
    mosquitto_threaded_set(client, true);
    mosquitto_connect_callback_set(client, &OnConnect);
    mosquitto_disconnect_callback_set(client, &OnDisconnect);
    mosquitto_message_callback_set(client, &OnMessage);
    int rc = MOSQ_ERR_SUCCESS;
    if (!settings.user.isEmpty()) {
      rc = mosquitto_username_pw_set(
          client, settings.user.toUtf8().constData(),
          settings.password.isEmpty() ? nullptr : settings.password.toUtf8().constData());
      if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("the MQTT user could not be set: ") + Reason(rc);
        return false;
      }
    }
    if (!settings.willTopic.isEmpty()) {
      rc = mosquitto_will_set(client, settings.willTopic.toUtf8().constData(),
                              static_cast<int>(settings.willPayload.size()),
                              settings.willPayload.constData(), kQos, /*retain=*/true);
      if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("the last will could not be set: ") + Reason(rc);
        return false;
      }
    }
    if (settings.tls) {
      if (!settings.caFile.isEmpty()) {
        rc = mosquitto_tls_set(client, settings.caFile.toLocal8Bit().constData(), nullptr, nullptr,
                               nullptr, nullptr);
      } else {
        rc = mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
      }
      // The broker's certificate and its host name are checked; never skipped.
      if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(client, 1, nullptr, nullptr);
      if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(client, false);
      if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("TLS could not be set up for the broker: ") + Reason(rc);
        return false;
      }
    }
    thread = std::thread([this] { Run(); });
    return true;
  }

  bool Publish(const QString& topic, const QByteArray& payload, bool retained) override {
    if (!connected.load()) return false;
    const int rc =
        mosquitto_publish(client, nullptr, topic.toUtf8().constData(),
                          static_cast<int>(payload.size()), payload.constData(), kQos, retained);
    return rc == MOSQ_ERR_SUCCESS;
  }

  QList<MqttIncoming> Take() override {
    std::lock_guard<std::mutex> hold(queueLock);
    QList<MqttIncoming> taken(incoming.begin(), incoming.end());
    incoming.clear();
    return taken;
  }

  void Close(const QString& topic, const QByteArray& payload) override {
    {
      std::lock_guard<std::mutex> hold(stopLock);
      if (!stopping) {
        stopping = true;
        closingTopic = topic;
        closingPayload = payload;
      }
    }
    stopSignal.notify_all();
    if (thread.joinable()) thread.join();
  }

 private:
  static void OnConnect(mosquitto* client, void* context, int code) {
    auto* self = static_cast<MosquittoConnection*>(context);
    if (code != 0) {
      // The broker refused the login: the loop gives up this connection and tries again.
      self->refusedWith = QString::fromUtf8(mosquitto_connack_string(code));
      self->refused = true;
      return;
    }
    for (const QString& pattern : self->settings.subscriptions) {
      mosquitto_subscribe(client, nullptr, pattern.toUtf8().constData(), kQos);
    }
    self->failures = 0;
    self->connected.store(true);
    MqttIncoming event;
    event.kind = MqttIncoming::Kind::Connected;
    self->Push(event);
  }

  static void OnDisconnect(mosquitto*, void* context, int code) {
    auto* self = static_cast<MosquittoConnection*>(context);
    self->Lost(code == 0 ? QStringLiteral("disconnected") : Reason(code));
  }

  static void OnMessage(mosquitto*, void* context, const mosquitto_message* message) {
    auto* self = static_cast<MosquittoConnection*>(context);
    MqttIncoming event;
    event.kind = MqttIncoming::Kind::Message;
    event.topic = QString::fromUtf8(message->topic);
    event.payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
    event.retained = message->retain;
    self->Push(event);
  }

  // Runs in the client's thread only.
  void Lost(const QString& why) {
    if (!connected.exchange(false)) return;
    MqttIncoming event;
    event.kind = MqttIncoming::Kind::Disconnected;
    event.detail = why;
    Push(event);
  }

  void Failed(const QString& why) {
    MqttIncoming event;
    event.kind = MqttIncoming::Kind::Disconnected;
    event.detail = why;
    Push(event);
  }

  // A flood of messages is cut at kIncomingLimit (the newest are dropped); a change of the
  // connection is always kept, or the gateway would not know to publish again.
  void Push(const MqttIncoming& event) {
    std::lock_guard<std::mutex> hold(queueLock);
    if (event.kind == MqttIncoming::Kind::Message && incoming.size() >= kIncomingLimit) return;
    incoming.push_back(event);
  }

  bool Stopping() {
    std::lock_guard<std::mutex> hold(stopLock);
    return stopping;
  }

  // Waits `ms` or until Close; false once closing.
  bool Pause(int ms) {
    std::unique_lock<std::mutex> hold(stopLock);
    return !stopSignal.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  void Run() {
    const QByteArray hostName = settings.host.toUtf8();
    while (!Stopping()) {
      refused = false;
      int rc = mosquitto_connect_async(client, hostName.constData(), settings.port,
                                       settings.keepAliveSeconds);
      while (rc == MOSQ_ERR_SUCCESS && !refused && !Stopping()) {
        rc = mosquitto_loop(client, kLoopTimeoutMs, 1);
      }
      if (Stopping()) break;
      const QString why = refused ? refusedWith : Reason(rc);
      if (connected.load()) {
        Lost(why);
      } else {
        Failed(why);
      }
      ++failures;
      if (!Pause(RetryPauseMs(failures, settings.firstRetryMs, settings.longestRetryMs))) break;
    }
    if (connected.load()) {
      if (!closingTopic.isEmpty()) {
        mosquitto_publish(client, nullptr, closingTopic.toUtf8().constData(),
                          static_cast<int>(closingPayload.size()), closingPayload.constData(), kQos,
                          /*retain=*/true);
      }
      connected.store(false);
      mosquitto_disconnect(client);
      for (int i = 0; i < kCloseLoops; ++i) {
        if (mosquitto_loop(client, kLoopTimeoutMs, 1) != MOSQ_ERR_SUCCESS) break;
      }
    }
  }

  const MqttConnectSettings settings;
  mosquitto* client = nullptr;  // made in SetUp; destroyed after the thread has ended
  std::thread thread;

  // Lock order: stopLock and queueLock are never held together.
  std::mutex queueLock;                // incoming
  std::deque<MqttIncoming> incoming;   // for Take
  std::mutex stopLock;                 // stopping, closingTopic, closingPayload
  std::condition_variable stopSignal;  // Close, to a pause between attempts
  bool stopping = false;
  QString closingTopic;
  QByteArray closingPayload;

  std::atomic<bool> connected{false};  // the broker accepted us; set and cleared by the thread
  // The client's thread only (the callbacks run inside mosquitto_loop, in it):
  bool refused = false;  // the broker answered the connect with a refusal
  QString refusedWith;
  int failures = 0;  // attempts failed since the last good connect
};

}  // namespace

std::unique_ptr<MqttConnection> StartMqttConnection(const MqttConnectSettings& settings,
                                                    QString* error) {
  auto connection = std::make_unique<MosquittoConnection>(settings);
  if (!connection->SetUp(error)) return nullptr;
  return connection;
}

}  // namespace host
