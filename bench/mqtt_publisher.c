/* The least a program pays to publish a value with libmosquitto, to set frenic-poll's cost per
 * published value beside: bench/publish_cost.sh builds it against Debian's libmosquitto-dev and
 * runs it under callgrind against the same broker as frenic-poll --mqtt.
 *
 *   mqtt_publisher HOST PORT COUNT [PAUSE_MS]
 *
 * connects as MQTT 5 with libmosquitto's own network thread (mosquitto_loop_start), publishes
 * COUNT values retained at QoS 1 on bench/1/M09, PAUSE_MS (default 10) apart, as frenic-poll does
 * one value per request, each one message of the gateway's shape and size (about 150 bytes of
 * JSON, its value and time changing); waits for the broker's acknowledgement of every one,
 * disconnects and prints "published=N acknowledged=A". The payload is written with snprintf
 * into one buffer: nothing of it is made twice.
 */
#define _GNU_SOURCE
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static atomic_int connected;
static atomic_int acknowledged;

static void OnConnect(struct mosquitto* client, void* context, int code) {
  (void)client;
  (void)context;
  if (code == 0) atomic_store(&connected, 1);
}

static void OnPublish(struct mosquitto* client, void* context, int mid) {
  (void)client;
  (void)context;
  (void)mid;
  atomic_fetch_add(&acknowledged, 1);
}

static void SleepMs(int ms) {
  struct timespec pause = {ms / 1000, (long)(ms % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: mqtt_publisher HOST PORT COUNT [PAUSE_MS]\n");
    return 2;
  }
  const char* host = argv[1];
  const int port = atoi(argv[2]);
  const int count = atoi(argv[3]);
  const int pauseMs = argc > 4 ? atoi(argv[4]) : 10;
  mosquitto_lib_init();
  struct mosquitto* client = mosquitto_new("bench-publisher", true, NULL);
  if (client == NULL) {
    fprintf(stderr, "mqtt_publisher: mosquitto_new failed\n");
    return 1;
  }
  mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_connect_callback_set(client, OnConnect);
  mosquitto_publish_callback_set(client, OnPublish);
  if (mosquitto_connect(client, host, port, 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS) {
    fprintf(stderr, "mqtt_publisher: cannot connect to %s:%d\n", host, port);
    return 1;
  }
  for (int i = 0; i < 500 && !atomic_load(&connected); ++i) SleepMs(10);
  if (!atomic_load(&connected)) {
    fprintf(stderr, "mqtt_publisher: the broker did not accept the connection\n");
    return 1;
  }
  char payload[256];
  int published = 0;
  for (int i = 0; i < count; ++i) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm utc;
    gmtime_r(&now.tv_sec, &utc);
    const int raw = 1000 + i;
    const int length = snprintf(
        payload, sizeof payload,
        "{\"value\":%d.%02d,\"raw\":%d,\"unit\":\"Hz\",\"name\":\"output frequency\","
        "\"code\":\"M09\",\"station\":1,\"time\":\"%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ\","
        "\"status\":\"good\",\"status_code\":1}",
        raw / 100, raw % 100, raw, utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
        utc.tm_min, utc.tm_sec, now.tv_nsec / 1000000);
    if (mosquitto_publish(client, NULL, "bench/1/M09", length, payload, 1, true) ==
        MOSQ_ERR_SUCCESS) {
      ++published;
    }
    SleepMs(pauseMs);
  }
  for (int i = 0; i < 500 && atomic_load(&acknowledged) < published; ++i) SleepMs(10);
  mosquitto_disconnect(client);
  mosquitto_loop_stop(client, false);
  mosquitto_destroy(client);
  mosquitto_lib_cleanup();
  printf("published=%d acknowledged=%d\n", published, atomic_load(&acknowledged));
  return atomic_load(&acknowledged) == published ? 0 : 1;
}
