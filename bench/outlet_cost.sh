#!/usr/bin/env bash
# What the outlets cost a request: frenic-poll's instructions of the whole program (callgrind,
# every thread) on 8 stations of 11 codes read in turn, with a 10 ms pause, plain, with
# --metrics, with --mqtt, and with both, each as the difference of a run of LONG requests and one
# of SHORT over the requests between them. The line is a frenic-sim on a pseudo-terminal (with
# --pace, the bytes come at 19200 bit/s as from a serial line); the MQTT runs publish to a
# mosquitto broker started here on a free loopback port and stopped by its process id. Last, the
# plain run once more with a thread beside the poller's that only sleeps (a library preloaded,
# built here): what any second thread costs the C library's system calls, outlet or not.
#
#   bench/outlet_cost.sh [BUILD_DIR] [--pace] [SHORT LONG]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
pace=()  # the simulator's
speed=() # the host's, to match
if [[ ${1:-} == --pace ]]; then
  pace=(--pace -b 19200)
  speed=(-b 19200)
  shift
fi
short=${1:-100}
long=${2:-600}
poll=$build/frenic-poll
sim=$build/frenic-sim
codes=(M09 F00 F01 F02 F03 F04 F05 F07 F08 F09 E01)

# shellcheck source=bench/scratch.sh
source "$root/bench/scratch.sh"
scratch_start outlet_cost # the simulator and the broker in pids

# shellcheck source=scripts/local-broker.sh
source "$root/scripts/local-broker.sh"
start_local_broker "$(command -v mosquitto || echo /usr/sbin/mosquitto)" "$work" 18830 ||
  { echo "outlet_cost: the broker did not start" >&2; exit 1; }
pids+=("$broker_pid")

start_server sim "$sim" -a 1-8 "${pace[@]}"

metrics_port=19464
while port_listening "$metrics_port"; do metrics_port=$((metrics_port + 1)); done

# A thread that only sleeps, started as the program loads.
cat >"$work/idle_thread.c" <<'EOF_C'
#include <pthread.h>
#include <unistd.h>
static void* Sleep(void* unused) { (void)unused; for (;;) pause(); return 0; }
__attribute__((constructor)) static void Start(void) {
  pthread_t thread;
  if (pthread_create(&thread, 0, Sleep, 0) == 0) pthread_detach(thread);
}
EOF_C
cc -O2 -shared -fPIC "$work/idle_thread.c" -o "$work/idle_thread.so" -lpthread
preload= # set: the library preloaded into frenic-poll

collected() { # NAME COUNT [OPTION...]
  local name=$1 count=$2
  shift 2
  QT_HASH_SEED=0 LD_PRELOAD=$preload valgrind --tool=callgrind --callgrind-out-file="$work/$name.cg" \
    "$poll" -p "$line" -a 1,2,3,4,5,6,7,8 "${speed[@]}" -f json --gap 10 --count "$count" "$@" \
    "${codes[@]}" >/dev/null 2>"$work/$name.log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$name.log" | tail -1
}

per_request() { # NAME [OPTION...]
  local name=$1
  shift
  local a b
  a=$(collected "$name.short" "$short" "$@")
  b=$(collected "$name.long" "$long" "$@")
  awk -v a="$a" -v b="$b" -v n=$((long - short)) 'BEGIN { printf "%.0f", (b - a) / n }'
}

mqtt=(--mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-prefix "bench/outlets")
metrics=(--metrics "127.0.0.1:$metrics_port")
plain=$(per_request plain)
with_metrics=$(per_request metrics "${metrics[@]}")
with_mqtt=$(per_request mqtt "${mqtt[@]}")
both=$(per_request both "${mqtt[@]}" "${metrics[@]}")
preload=$work/idle_thread.so
threaded=$(per_request threaded)
printf 'instructions a request, 8 stations x 11 codes%s, %s less %s requests:\n' \
  "${pace[*]:+ (paced, 19200 bit/s)}" "$long" "$short"
printf '  plain %s, --metrics %s (%.2f), --mqtt %s (%.2f), --mqtt --metrics %s (%.2f)\n' \
  "$plain" "$with_metrics" "$(awk -v a="$with_metrics" -v b="$plain" 'BEGIN { print a / b }')" \
  "$with_mqtt" "$(awk -v a="$with_mqtt" -v b="$plain" 'BEGIN { print a / b }')" \
  "$both" "$(awk -v a="$both" -v b="$plain" 'BEGIN { print a / b }')"
printf '  plain with a thread that only sleeps %s: --metrics %.2f times it, --mqtt --metrics %.2f\n' \
  "$threaded" "$(awk -v a="$with_metrics" -v b="$threaded" 'BEGIN { print a / b }')" \
  "$(awk -v a="$both" -v b="$threaded" 'BEGIN { print a / b }')"
