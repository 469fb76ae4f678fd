#!/usr/bin/env bash
# What a published value costs frenic-poll, beside the least a libmosquitto program pays for it;
# and what a record of -f json and of lines costs. bench/compare.sh runs it for its table; alone:
#
#   bench/publish_cost.sh [BUILD_DIR]       (BUILD_DIR defaults to build)
#
# Every run is counted by callgrind (instructions of every thread), per value as the difference
# of a short and a long run over the values between them, so that start-up and the end drop out:
#   frenic-poll   against a fresh frenic-sim for each run, with the motor ramping (F03 400 Hz,
#                 F07 6.0 s, S05 400.00 Hz, FWD), so that every read of M09 is a new value;
#                 once with --mqtt to a mosquitto broker started here on a free loopback port
#                 (and stopped by its process id), once without; the difference of the two,
#                 per value, is what publishing costs it
#   publisher     bench/mqtt_publisher.c: values of the gateway's shape and size, retained at
#                 QoS 1, one every 10 ms, to the same broker
#   records       instructions inside PollReport::Emit, -f json and -f lines, per record
#
# It prints one line:
#   publish_cost poll_per_value=P publisher_per_value=Q ratio=R json_record=J lines_record=L
#       values=V
# or, when the broker or libmosquitto cannot be had (the records are still counted):
#   publish_cost missing="WHY" json_record=J lines_record=L
# Variables: PUBLISH_SHORT and PUBLISH_LONG (requests of the two runs, default 100 and 400),
# PUBLISH_BROKER (the mosquitto program; default the one on PATH or /usr/sbin/mosquitto),
# PUBLISH_KEEP=1 (keep the scratch folder and say where).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
short=${PUBLISH_SHORT:-100}
long=${PUBLISH_LONG:-400}
poll=$build/frenic-poll
sim=$build/frenic-sim
for program in "$poll" "$sim"; do
  [[ -x $program ]] || { echo "publish_cost: $program is not built" >&2; exit 2; }
done
command -v valgrind >/dev/null || { echo "publish_cost: valgrind is missing" >&2; exit 2; }

# shellcheck source=bench/scratch.sh
source "$root/bench/scratch.sh"
scratch_start publish_cost "${PUBLISH_KEEP:-0}" # the broker and the simulators in pids
note() { echo "publish_cost: $*" >&2; }

# Instructions callgrind counted in a run: all, or those inside the functions given.
counted() { # NAME TOGGLE COMMAND...
  local name=$1 toggle=$2
  shift 2
  local args=()
  [[ -n $toggle ]] && args=(--collect-atstart=no "--toggle-collect=$toggle")
  valgrind --tool=callgrind "${args[@]}" --callgrind-out-file="$work/$name.cg" "$@" \
    >"$work/$name.out" 2>"$work/$name.log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$name.log" | tail -1
}

# frenic-poll against a simulator of its own, the motor ramping; sets `ir` and `values`.
ir=0
values=0
poll_run() { # NAME REQUESTS TOGGLE FORMAT [OPTION...]
  local name=$1 requests=$2 toggle=$3 format=$4
  shift 4
  "$sim" </dev/null >"$work/$name.sim" 2>&1 &
  local sim_pid=$!
  pids+=("$sim_pid")
  local line='' tries=0
  while [[ -z $line && $tries -lt 100 ]]; do
    sleep 0.05
    line=$(sed -n 's/^frenic-sim: line \(\/dev\/[^ ]*\).*/\1/p' "$work/$name.sim" | head -1)
    tries=$((tries + 1))
  done
  [[ -n $line ]] || { note "frenic-sim did not start"; cat "$work/$name.sim" >&2; exit 1; }
  ir=$(counted "$name" "$toggle" "$poll" -p "$line" -f "$format" --gap 10 --count "$requests" \
    --write F03=400 --write F07=6.0 --write S05=400 --write S06=FWD "$@" M09)
  case $format in
    json) values=$(grep -c '"event":"value"' "$work/$name.out" || true) ;;
    *) values=$(grep -c ' M09 output frequency = ' "$work/$name.out" || true) ;;
  esac
  stop_pid "$sim_pid"
}

per_value() { # LONG SHORT VALUES_BETWEEN
  awk -v l="$1" -v s="$2" -v n="$3" 'BEGIN { printf "%.0f", (n > 0 ? (l - s) / n : 0) }'
}

# ---- a record of -f json and of lines -------------------------------------------------------
emit='host::PollReport::Emit(host::Event const&)'
declare -A record
for format in json lines; do
  poll_run "$format.short" "$short" "$emit" "$format"
  a=$ir av=$values
  poll_run "$format.long" "$long" "$emit" "$format"
  record[$format]=$(per_value "$ir" "$a" $((values - av)))
done

# ---- the broker -----------------------------------------------------------------------------
missing=
broker=${PUBLISH_BROKER:-$(command -v mosquitto || echo /usr/sbin/mosquitto)}
if [[ ! -x $broker ]]; then
  missing="no mosquitto broker (scripts/ensure-packages.sh installs it)"
elif ! pkg-config --exists libmosquitto; then
  missing="no libmosquitto-dev (scripts/ensure-packages.sh installs it)"
elif ! grep -q -- '--mqtt ' <<<"$("$poll" --help 2>/dev/null || true)"; then
  # The help is taken whole first: grep -q that stops reading at its match would fail the pipe
  # under pipefail whenever the help was still being written.
  missing="frenic-poll is built without --mqtt"
fi
if [[ -z $missing ]]; then
  # shellcheck disable=SC2046
  if ! cc -O2 -Wall -Wextra $(pkg-config --cflags libmosquitto) "$root/bench/mqtt_publisher.c" \
    -o "$work/mqtt_publisher" $(pkg-config --libs libmosquitto) >"$work/publisher.build" 2>&1; then
    missing="bench/mqtt_publisher.c did not build: $(head -1 "$work/publisher.build")"
  fi
fi
if [[ -z $missing ]]; then
  # shellcheck source=scripts/local-broker.sh
  source "$root/scripts/local-broker.sh"
  started=0
  start_local_broker "$broker" "$work" 18930 && started=1
  pids+=("$broker_pid")
  port=$broker_port
  ((started)) || missing="the broker did not start: $(head -1 "$work/broker.log")"
fi
if [[ -n $missing ]]; then
  echo "publish_cost missing=\"$missing\" json_record=${record[json]} lines_record=${record[lines]}"
  exit 0
fi

# ---- frenic-poll with and without --mqtt ----------------------------------------------------
mqtt=(--mqtt "mqtt://127.0.0.1:$port" --mqtt-prefix bench)
poll_run plain.short "$short" "" json
plain_short=$ir
poll_run plain.long "$long" "" json
plain_long=$ir
poll_run mqtt.short "$short" "" json "${mqtt[@]}"
mqtt_short=$ir mqtt_short_values=$values
poll_run mqtt.long "$long" "" json "${mqtt[@]}"
mqtt_long=$ir
between=$((values - mqtt_short_values))
poll_per_value=$(awk -v ml="$mqtt_long" -v ms="$mqtt_short" -v pl="$plain_long" -v ps="$plain_short" \
  -v n="$between" 'BEGIN { printf "%.0f", ((ml - ms) - (pl - ps)) / n }')

# ---- the minimal publisher ------------------------------------------------------------------
publisher_short=$(counted publisher.short "" "$work/mqtt_publisher" 127.0.0.1 "$port" "$short")
publisher_long=$(counted publisher.long "" "$work/mqtt_publisher" 127.0.0.1 "$port" "$long")
publisher_per_value=$(per_value "$publisher_long" "$publisher_short" $((long - short)))

ratio=$(awk -v p="$poll_per_value" -v q="$publisher_per_value" 'BEGIN { printf "%.2f", p / q }')
echo "publish_cost poll_per_value=$poll_per_value publisher_per_value=$publisher_per_value" \
  "ratio=$ratio json_record=${record[json]} lines_record=${record[lines]} values=$between"
