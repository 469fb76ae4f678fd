# shellcheck shell=bash disable=SC2034  # broker_port and broker_pid are for the sourcing script
# A mosquitto broker of a script's own, sourced by the scripts that need one: a configuration
# file in the script's scratch folder (a free loopback port, anonymous clients, nothing kept on
# disk), the broker started in the background and waited for. The caller stops it by
# `broker_pid`.
#
#   source scripts/local-broker.sh
#   start_local_broker PROGRAM FOLDER FIRST_PORT   sets broker_port and broker_pid; false when
#                                                  the port did not open within 5 s (FOLDER/broker.log)

port_listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start_local_broker() { # PROGRAM FOLDER FIRST_PORT
  local program=$1 folder=$2
  broker_port=$3
  while port_listening "$broker_port"; do broker_port=$((broker_port + 1)); done
  printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$broker_port" \
    >"$folder/mosquitto.conf"
  chmod 755 "$folder" # started as root, the broker drops to its own user and reads it still
  "$program" -c "$folder/mosquitto.conf" >"$folder/broker.log" 2>&1 &
  broker_pid=$!
  for _ in $(seq 50); do
    port_listening "$broker_port" && return 0
    sleep 0.1
  done
  port_listening "$broker_port"
}
