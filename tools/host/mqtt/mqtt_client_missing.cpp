// StartMqttConnection in a build without libmosquitto: --mqtt says how to get it.
#include "mqtt/mqtt_client.h"

namespace host {

std::unique_ptr<MqttConnection> StartMqttConnection(const MqttConnectSettings&, QString* error) {
  *error = QStringLiteral(
      "this frenic-poll was built without MQTT: install libmosquitto-dev (e.g. "
      "scripts/ensure-packages.sh) and build again");
  return nullptr;
}

}  // namespace host
