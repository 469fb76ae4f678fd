#!/usr/bin/env bash
# frenic-poll as an MQTT gateway on the simulated inverter, watched with mosquitto_sub.
#
#   scripts/mqtt-demo.sh [BUILD_DIR]     (after `make demo`; `make mqtt-demo` runs it)
#
# Starts a mosquitto broker of its own on a free loopback port (a configuration file in a scratch
# directory, anonymous clients allowed, nothing kept on disk), runs build/frenic-poll --simulate
# --mqtt on it with the frequency command S05 and the run command S06 open to writes from the
# broker, and shows every message under frenic/# until Ctrl-C; then stops the gateway (which stops
# the motor) and the broker, each by its process id.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=${1:-build}
poll=$build/frenic-poll
if [[ ! -x $poll ]]; then
  echo "mqtt-demo: $poll is not built: run 'make demo' (or 'make test') first" >&2
  exit 1
fi
for program in mosquitto mosquitto_sub mosquitto_pub; do
  if ! command -v "$program" >/dev/null 2>&1 && [[ ! -x /usr/sbin/$program ]]; then
    echo "mqtt-demo: $program is missing: scripts/ensure-packages.sh installs it" >&2
    exit 1
  fi
done
broker_program=$(command -v mosquitto || echo /usr/sbin/mosquitto)

scratch=$(mktemp -d)
broker_pid=""
gateway_pid=""
stop() {
  trap - EXIT INT TERM
  if [[ -n $gateway_pid ]]; then
    kill -INT "$gateway_pid" 2>/dev/null || true
    wait "$gateway_pid" 2>/dev/null || true
  fi
  if [[ -n $broker_pid ]]; then
    kill "$broker_pid" 2>/dev/null || true
    wait "$broker_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap stop EXIT INT TERM

# On the first of 18830.. that nothing listens on.
# shellcheck source=scripts/local-broker.sh
source scripts/local-broker.sh
start_local_broker "$broker_program" "$scratch" 18830 || true
port=$broker_port

prefix=frenic/demo
"$poll" --simulate --mqtt "mqtt://127.0.0.1:$port" --mqtt-prefix "$prefix" --mqtt-discovery \
  --mqtt-allow-write S05,S06 --write S05=30 --write S06=FWD --final-write S06=STOP -f lines \
  M09 M05 M11 M12 M21 M14 S05 S06 >"$scratch/gateway.log" 2>&1 &
gateway_pid=$!

cat <<EOF
mqtt-demo: broker on 127.0.0.1:$port (pid $broker_pid), gateway frenic-poll (pid $gateway_pid)
mqtt-demo: the motor ramps to 30.00 Hz; in another terminal, to change the frequency command:
    mosquitto_pub -p $port -t $prefix/1/S05/set -m 45.5
  and to stop the motor:
    mosquitto_pub -p $port -t $prefix/1/S06/set -m 0
mqtt-demo: watching mosquitto_sub -v -t 'frenic/#' (Ctrl-C ends it all)
EOF
mosquitto_sub -p "$port" -v -t 'frenic/#'
