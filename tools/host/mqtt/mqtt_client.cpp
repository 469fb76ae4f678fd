// libmosquitto behind MqttConnection. The library's network loop runs in a thread of our own
// (not mosquitto_loop_start), so that every failure, a refused login and a failed TLS handshake
// included, is followed by another attempt after a growing pause, and the thread only ends when
// the program closes the connection. Publish is called from the poller's thread; libmosquitto
// queues the packet and wakes the loop (mosquitto_threaded_set), so no caller waits on the network.
//
// The library is opened with dlopen when the first connection starts (see LoadMosquitto).
//
// The client speaks MQTT 5: a session kept by the broker needs its session expiry in CONNECT,
// and a write's freshness can be the publisher's message expiry, which only MQTT 5 carries.
#include "mqtt/mqtt_client.h"

#include <dlfcn.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <QtCore/QStringList>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "mqtt/mqtt_session.h"

namespace host {
namespace {

constexpr int kLoopTimeoutMs = 100;  // how soon the thread notices a close
constexpr int kQos = 1;
constexpr size_t kIncomingLimit = 1000;  // messages not yet taken
// Messages the broker may have sent and not yet seen acknowledged, at most (MQTT 5's receive
// maximum, which CONNECT tells the broker): only so many can come again after a reconnect.
constexpr int kReceiveMaximum = 20;
constexpr int kAcknowledgedWaitMs = 1000;  // at the close, for the broker's acknowledgements
constexpr int kCloseLoops = 10;            // of kLoopTimeoutMs, to send the last packets

// libmosquitto's functions that this file calls, in one list: the table's members and its
// resolver are made from it. The library is opened at the first connection, not at the
// program's start, so that a run without --mqtt neither loads it (with the TLS libraries it
// brings) nor binds its names.
#define FRENIC_MOSQUITTO_FUNCTIONS(X)     \
  X(mosquitto_connect_async)              \
  X(mosquitto_connect_bind_v5)            \
  X(mosquitto_connect_v5_callback_set)    \
  X(mosquitto_destroy)                    \
  X(mosquitto_disconnect)                 \
  X(mosquitto_disconnect_v5_callback_set) \
  X(mosquitto_int_option)                 \
  X(mosquitto_lib_init)                   \
  X(mosquitto_loop)                       \
  X(mosquitto_message_v5_callback_set)    \
  X(mosquitto_new)                        \
  X(mosquitto_property_add_binary)        \
  X(mosquitto_property_add_int32)         \
  X(mosquitto_property_free_all)          \
  X(mosquitto_property_read_binary)       \
  X(mosquitto_property_read_int32)        \
  X(mosquitto_property_read_string)       \
  X(mosquitto_publish)                    \
  X(mosquitto_publish_v5)                 \
  X(mosquitto_publish_v5_callback_set)    \
  X(mosquitto_reason_string)              \
  X(mosquitto_strerror)                   \
  X(mosquitto_subscribe_v5)               \
  X(mosquitto_threaded_set)               \
  X(mosquitto_tls_insecure_set)           \
  X(mosquitto_tls_opts_set)               \
  X(mosquitto_tls_set)                    \
  X(mosquitto_username_pw_set)            \
  X(mosquitto_will_set)

struct Mosquitto {
#define FRENIC_MOSQUITTO_MEMBER(name) decltype(&::name) name = nullptr;
  FRENIC_MOSQUITTO_FUNCTIONS(FRENIC_MOSQUITTO_MEMBER)
#undef FRENIC_MOSQUITTO_MEMBER
};

const Mosquitto* library = nullptr;  // set once, before the first connection is made
std::once_flag libraryReady;
QString libraryError;  // why the library could not be had, when it could not

// Opens the library, takes every function of the list from it and initialises it, once. False
// with the reason in *error when the library or one of its functions is missing.
bool LoadMosquitto(QString* error) {
  std::call_once(libraryReady, [] {
    void* handle = dlopen(FRENIC_MOSQUITTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      libraryError =
          QStringLiteral("--mqtt needs %1 (Debian: libmosquitto1): %2")
              .arg(QLatin1String(FRENIC_MOSQUITTO_LIBRARY), QString::fromLocal8Bit(dlerror()));
      return;
    }
    static Mosquitto functions;
    QStringList missing;
#define FRENIC_MOSQUITTO_RESOLVE(name)                                        \
  functions.name = reinterpret_cast<decltype(&::name)>(dlsym(handle, #name)); \
  if (functions.name == nullptr) missing << QStringLiteral(#name);
    FRENIC_MOSQUITTO_FUNCTIONS(FRENIC_MOSQUITTO_RESOLVE)
#undef FRENIC_MOSQUITTO_RESOLVE
    if (!missing.isEmpty()) {
      libraryError =
          QStringLiteral("%1 lacks %2")
              .arg(QLatin1String(FRENIC_MOSQUITTO_LIBRARY), missing.join(QStringLiteral(", ")));
      return;  // the handle stays open: a library once loaded is not unloaded
    }
    functions.mosquitto_lib_init();
    library = &functions;
  });
  if (library == nullptr) *error = libraryError;
  return library != nullptr;
}

QString Reason(int code) {
  if (code == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
  return QString::fromUtf8(library->mosquitto_strerror(code));
}

class MosquittoConnection : public MqttConnection {
 public:
  explicit MosquittoConnection(const MqttConnectSettings& connectSettings)
      : settings(connectSettings) {}

  ~MosquittoConnection() override {
    Close(QString(), QByteArray());
    if (client != nullptr) library->mosquitto_destroy(client);
  }

  bool SetUp(QString* error) {
    const bool cleanSession = settings.sessionExpirySeconds == 0;
    client = library->mosquitto_new(settings.clientId.toUtf8().constData(), cleanSession, this);
    if (client == nullptr) {
      *error = QStringLiteral("the MQTT client could not be made: ") + Reason(MOSQ_ERR_ERRNO);
      return false;
    }
    library->mosquitto_threaded_set(client, true);
    library->mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    library->mosquitto_int_option(client, MOSQ_OPT_RECEIVE_MAXIMUM, kReceiveMaximum);
    library->mosquitto_connect_v5_callback_set(client, &OnConnect);
    library->mosquitto_disconnect_v5_callback_set(client, &OnDisconnect);
    library->mosquitto_message_v5_callback_set(client, &OnMessage);
    library->mosquitto_publish_v5_callback_set(client, &OnPublish);
    int rc = MOSQ_ERR_SUCCESS;
    if (!cleanSession && !KeepSessionExpiry(error)) return false;
    if (!settings.user.isEmpty()) {
      rc = library->mosquitto_username_pw_set(
          client, settings.user.toUtf8().constData(),
          settings.password.isEmpty() ? nullptr : settings.password.toUtf8().constData());
      if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("the MQTT user could not be set: ") + Reason(rc);
        return false;
      }
    }
    if (!settings.willTopic.isEmpty()) {
      rc = library->mosquitto_will_set(client, settings.willTopic.toUtf8().constData(),
                                       static_cast<int>(settings.willPayload.size()),
                                       settings.willPayload.constData(), kQos, /*retain=*/true);
      if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("the last will could not be set: ") + Reason(rc);
        return false;
      }
    }
    if (settings.tls) {
      if (!settings.caFile.isEmpty()) {
        rc = library->mosquitto_tls_set(client, settings.caFile.toLocal8Bit().constData(), nullptr,
                                        nullptr, nullptr, nullptr);
      } else {
        rc = library->mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
      }
      // The broker's certificate and its host name are checked; never skipped.
      if (rc == MOSQ_ERR_SUCCESS) rc = library->mosquitto_tls_opts_set(client, 1, nullptr, nullptr);
      if (rc == MOSQ_ERR_SUCCESS) rc = library->mosquitto_tls_insecure_set(client, false);
      if (rc != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("TLS could not be set up for the broker: ") + Reason(rc);
        return false;
      }
    }
    thread = std::thread([this] { Run(); });
    return true;
  }

  bool Publish(const QByteArray& topic, const QByteArray& payload, bool retained) override {
    if (!connected.load()) return false;
    // Counted before: the acknowledgement may come before mosquitto_publish returns.
    ++unacknowledged;
    // libmosquitto copies the topic and the payload into its packet and keeps the message until
    // the broker acknowledges it (QoS 1): nothing of ours is held.
    const int rc = library->mosquitto_publish(client, nullptr, topic.constData(),
                                              static_cast<int>(payload.size()), payload.constData(),
                                              kQos, retained);
    if (rc != MOSQ_ERR_SUCCESS) --unacknowledged;
    return rc == MOSQ_ERR_SUCCESS;
  }

  bool PublishResponse(const QByteArray& topic, const QByteArray& payload,
                       const QByteArray& correlationData) override {
    if (!connected.load()) return false;
    mosquitto_property* properties = nullptr;
    if (!correlationData.isEmpty() &&
        library->mosquitto_property_add_binary(
            &properties, MQTT_PROP_CORRELATION_DATA, correlationData.constData(),
            static_cast<uint16_t>(correlationData.size())) != MOSQ_ERR_SUCCESS) {
      library->mosquitto_property_free_all(&properties);
      return false;
    }
    ++unacknowledged;
    const int rc = library->mosquitto_publish_v5(client, nullptr, topic.constData(),
                                                 static_cast<int>(payload.size()),
                                                 payload.constData(), kQos, false, properties);
    library->mosquitto_property_free_all(&properties);
    if (rc != MOSQ_ERR_SUCCESS) --unacknowledged;
    return rc == MOSQ_ERR_SUCCESS;
  }

  QList<MqttIncoming> Take() override {
    // Called after every request: with nothing come in, no lock. What comes meanwhile is counted
    // after it is queued, so the next call takes it.
    if (waiting.load(std::memory_order_acquire) == 0) return {};
    std::lock_guard<std::mutex> hold(queueLock);
    QList<MqttIncoming> taken(incoming.begin(), incoming.end());
    incoming.clear();
    waiting.store(0, std::memory_order_release);
    roomSignal.notify_all();
    return taken;
  }

  bool AnyWaiting() const override { return waiting.load(std::memory_order_acquire) != 0; }

  void Close(const QString& topic, const QByteArray& payload) override {
    {
      std::lock_guard<std::mutex> hold(stopLock);
      if (!stopping) {
        stopping = true;
        closingTopic = topic;
        closingPayload = payload;
      }
    }
    stopRequested.store(true);
    stopSignal.notify_all();
    roomSignal.notify_all();
    if (thread.joinable()) thread.join();
  }

 private:
  // libmosquitto 2.0 sends CONNECT properties from its blocking connect only, which would hold
  // this thread (and the close) for minutes on a broker that drops packets. The properties that
  // call is given are kept for every later connect, the asynchronous ones included, and it
  // checks the host only after keeping them: called without a host it keeps them, connects
  // nowhere and answers MOSQ_ERR_INVAL. The end-to-end tests see the session kept.
  bool KeepSessionExpiry(QString* error) {
    mosquitto_property* properties = nullptr;
    int rc = library->mosquitto_property_add_int32(&properties, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                                   settings.sessionExpirySeconds);
    if (rc == MOSQ_ERR_SUCCESS) {
      rc = library->mosquitto_connect_bind_v5(client, nullptr, settings.port,
                                              settings.keepAliveSeconds, nullptr, properties);
      if (rc == MOSQ_ERR_INVAL) rc = MOSQ_ERR_SUCCESS;  // no host given: nothing but the keeping
    }
    library->mosquitto_property_free_all(&properties);
    if (rc != MOSQ_ERR_SUCCESS) {
      *error = QStringLiteral("the MQTT session could not be set up: ") + Reason(rc);
      return false;
    }
    return true;
  }

  static void OnConnect(mosquitto* client, void* context, int code, int flags,
                        const mosquitto_property*) {
    auto* self = static_cast<MosquittoConnection*>(context);
    if (code != 0) {
      // The broker refused the login: the loop gives up this connection and tries again.
      self->refusedWith = QString::fromUtf8(library->mosquitto_reason_string(code));
      self->refused = true;
      return;
    }
    for (const QString& pattern : self->settings.subscriptions) {
      // Retain as published: a retained message reaches a live subscriber with its retain
      // flag, so that a retained /set is known for one however it comes.
      library->mosquitto_subscribe_v5(client, nullptr, pattern.toUtf8().constData(), kQos,
                                      MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    }
    self->failures = 0;
    self->connected.store(true);
    MqttIncoming event;
    event.kind = MqttIncoming::Kind::Connected;
    event.sessionPresent = (flags & 1) != 0;
    // What the broker had sent and not seen acknowledged, it sends again in the session found.
    self->redelivered.Connected(event.sessionPresent);
    self->Push(event);
  }

  static void OnDisconnect(mosquitto*, void* context, int code, const mosquitto_property*) {
    auto* self = static_cast<MosquittoConnection*>(context);
    // The broker's reason (MQTT 5 codes are 128 and above), or the library's for a lost link.
    self->Lost(code == 0     ? QStringLiteral("disconnected")
               : code >= 128 ? QString::fromUtf8(library->mosquitto_reason_string(code))
                             : Reason(code));
  }

  static void OnMessage(mosquitto*, void* context, const mosquitto_message* message,
                        const mosquitto_property* properties) {
    auto* self = static_cast<MosquittoConnection*>(context);
    MqttIncoming event;
    event.kind = MqttIncoming::Kind::Message;
    event.topic = QString::fromUtf8(message->topic);
    event.payload = QByteArray(static_cast<const char*>(message->payload), message->payloadlen);
    event.retained = message->retain;
    if (message->qos > 0 &&
        self->redelivered.CameBefore(message->mid, event.topic, event.payload)) {
      return;
    }
    event.receivedAt = QDateTime::currentDateTimeUtc();
    uint32_t expiry = 0;
    if (library->mosquitto_property_read_int32(properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                               &expiry, false) != nullptr) {
      event.expiryMs = static_cast<qint64>(expiry) * 1000;
    }
    char* responseTopic = nullptr;
    if (library->mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC,
                                                &responseTopic, false) != nullptr) {
      event.responseTopic = QString::fromUtf8(responseTopic);
      free(responseTopic);
    }
    void* correlation = nullptr;
    uint16_t correlationLength = 0;
    if (library->mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA,
                                                &correlation, &correlationLength,
                                                false) != nullptr) {
      event.correlationData = QByteArray(static_cast<const char*>(correlation), correlationLength);
      free(correlation);
    }
    self->PushMessage(event);
  }

  static void OnPublish(mosquitto*, void* context, int, int, const mosquitto_property*) {
    --static_cast<MosquittoConnection*>(context)->unacknowledged;
  }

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

  // A change of the connection is always kept, or the gateway would not know to publish again.
  void Push(const MqttIncoming& event) {
    std::lock_guard<std::mutex> hold(queueLock);
    incoming.push_back(event);
    waiting.store(incoming.size(), std::memory_order_release);
  }

  // A message waits for room: the library reads nothing more meanwhile, nor acknowledges this
  // one, so that the broker keeps the rest (in the session) instead of this client dropping
  // them. A close ends the wait, and the message is kept for the gateway's last look.
  void PushMessage(const MqttIncoming& event) {
    std::unique_lock<std::mutex> hold(queueLock);
    roomSignal.wait(hold,
                    [this] { return incoming.size() < kIncomingLimit || stopRequested.load(); });
    incoming.push_back(event);
    waiting.store(incoming.size(), std::memory_order_release);
  }

  // At each turn of the loop, a wake-up for every message sent and acknowledged: no lock.
  bool Stopping() const { return stopRequested.load(); }

  // Waits `ms` or until Close; false once closing.
  bool Pause(int ms) {
    std::unique_lock<std::mutex> hold(stopLock);
    return !stopSignal.wait_for(hold, std::chrono::milliseconds(ms), [this] { return stopping; });
  }

  // Runs the loop until the broker has acknowledged every message published, or `ms` passed.
  void AwaitAcknowledgements(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (unacknowledged.load() > 0 && std::chrono::steady_clock::now() < end) {
      if (library->mosquitto_loop(client, kLoopTimeoutMs / 2, 1) != MOSQ_ERR_SUCCESS) return;
    }
  }

  void Run() {
    const QByteArray hostName = settings.host.toUtf8();
    while (!Stopping()) {
      refused = false;
      int rc = library->mosquitto_connect_async(client, hostName.constData(), settings.port,
                                                settings.keepAliveSeconds);
      while (rc == MOSQ_ERR_SUCCESS && !refused && !Stopping()) {
        rc = library->mosquitto_loop(client, kLoopTimeoutMs, 1);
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
      // What was published is acknowledged before the last word: a client that goes while the
      // broker still owes it an acknowledgement is, to the broker, one that vanished (mosquitto
      // 2.0 logs it as "disconnected due to out of memory"), and its DISCONNECT goes unread.
      AwaitAcknowledgements(kAcknowledgedWaitMs);
      if (!closingTopic.isEmpty()) {
        ++unacknowledged;
        if (library->mosquitto_publish(client, nullptr, closingTopic.toUtf8().constData(),
                                       static_cast<int>(closingPayload.size()),
                                       closingPayload.constData(), kQos,
                                       /*retain=*/true) != MOSQ_ERR_SUCCESS) {
          --unacknowledged;
        }
        AwaitAcknowledgements(kAcknowledgedWaitMs);
      }
      connected.store(false);
      library->mosquitto_disconnect(client);
      for (int i = 0; i < kCloseLoops; ++i) {
        if (library->mosquitto_loop(client, kLoopTimeoutMs, 1) != MOSQ_ERR_SUCCESS) break;
      }
    }
  }

  const MqttConnectSettings settings;
  mosquitto* client = nullptr;  // made in SetUp; destroyed after the thread has ended
  std::thread thread;

  // Lock order: stopLock and queueLock are never held together.
  std::mutex queueLock;                // incoming
  std::deque<MqttIncoming> incoming;   // for Take
  std::condition_variable roomSignal;  // Take or Close, to a message waiting for room
  std::mutex stopLock;                 // stopping, closingTopic, closingPayload
  std::condition_variable stopSignal;  // Close, to a pause between attempts
  bool stopping = false;
  QString closingTopic;
  QByteArray closingPayload;
  std::atomic<bool> stopRequested{false};  // stopping, for the loop and the wait for room
  std::atomic<size_t> waiting{0};          // incoming.size(), for Take without the lock

  std::atomic<bool> connected{false};  // the broker accepted us; set and cleared by the thread
  std::atomic<int> unacknowledged{0};  // messages published and not yet acknowledged
  // The client's thread only (the callbacks run inside mosquitto_loop, in it):
  // A message at QoS 1 the broker sends again after a reconnect, which libmosquitto
  // acknowledges again and hands over again, is taken once.
  RedeliveryFilter redelivered{kReceiveMaximum};
  bool refused = false;  // the broker answered the connect with a refusal
  QString refusedWith;
  int failures = 0;  // attempts failed since the last good connect
};

}  // namespace

std::unique_ptr<MqttConnection> StartMqttConnection(const MqttConnectSettings& settings,
                                                    QString* error) {
  if (!LoadMosquitto(error)) return nullptr;
  auto connection = std::make_unique<MosquittoConnection>(settings);
  if (!connection->SetUp(error)) return nullptr;
  return connection;
}

}  // namespace host
