#!/usr/bin/env bash
# The cost of a request, this project beside libmodbus's RTU stack on the same machine, as one
# table: each figure, libmodbus's, their ratio, and the goal; beside them the same figures of a
# host built on Qt Serial Bus's QModbusRtuSerialClient, because it is what a Qt integrator would
# pick instead (bench/qt_modbus_client.cpp, against the libmodbus server).
#
#   bench/compare.sh [BUILD_DIR]      (make bench runs it; BUILD_DIR defaults to build)
#
# What it measures, every peer on a pseudo-terminal pair that the server side makes:
#   driver       instructions inside ComCommunication + DataCom for a read answered well
#                (bench/request_cost when it is built, at 1 / 1,000 / 9,000 read-list
#                entries, median and worst; otherwise callgrind around frenic-poll's calls
#                with one entry), against the instructions inside modbus_read_registers
#   host         frenic-poll against frenic-sim, and the libmodbus client and the Qt Serial Bus
#                client each against a libmodbus server, all with a 10 ms pause after each
#                reply: system calls
#                (strace) and instructions of the whole program (callgrind), per request as
#                the difference of a short and a long run so that start-up drops out
#   host CPU     user + system time of the host process alone, from the rusage that wait4
#                gives for it (bench/cpu_time.c: all its threads, neither server, not the
#                script). The hosts run at the same time, each against its own server, so
#                that all see the same load; per request it is the difference of a long and
#                a short run over the requests between them. This is repeated in rounds, and
#                the table shows the median of the rounds for each host (every round is
#                printed below it): a machine's load moves the figures of a single run by tens
#                of percent, and the median of like rounds holds still
#   line share   frenic-sim --pace and the libmodbus server pacing alike (request wire time
#                + turnaround + reply wire time), 9600 and 19200 bit/s 8E1: requests per
#                second against 1 / (request wire time + turnaround + reply wire time + pause)
#   workloads    four of frenic-poll's runs, each unpaced (on the pty) and paced (through
#                bench/paced_relay.c, a character at a time at COMPARE_WORKLOAD_BAUD 8E1 with the
#                modelled turnaround, onto frenic-sim unpaced), beside the libmodbus client fed
#                alike (directly, and through the same relay onto the libmodbus server): (a) -f
#                json M09, (b) --format lines M09 F03, (c) 8 stations x 11 codes, (d) (c) with
#                --mqtt (a mosquitto of the script's own on a free loopback port) and --metrics;
#                system calls, whole-program instructions and CPU time a request, as above, in a
#                table of their own under the first
#   published value  bench/publish_cost.sh: what a value published with --mqtt costs frenic-poll
#                (callgrind, with --mqtt less without, the motor ramping so that every read is a
#                new value) beside a minimal libmosquitto publisher (bench/mqtt_publisher.c) of
#                messages of the same shape and size at QoS 1 to the same broker; in the
#                libmodbus column of the table. Under the table, the instructions of one -f json
#                and one lines record
#
# Variables: COMPARE_SECONDS (each line-share run, default 20), COMPARE_CPU_REQUESTS (the
# long CPU run, default 1500), COMPARE_CPU_ROUNDS (default 7), COMPARE_TURNAROUND_MS (the
# modelled turnaround, default 1), COMPARE_KEEP=1 (keep the scratch folder and say where), COMPARE_REQUEST_COST (the driver's
# counting program, default BUILD_DIR/bench/request_cost), COMPARE_QT=0 (leave the Qt Serial Bus
# client out), COMPARE_WORKLOADS=0 (leave the workloads out), COMPARE_WORKLOAD_BAUD (their paced
# line, default 19200), COMPARE_WORKLOAD_SHORT and COMPARE_WORKLOAD_LONG (their short and long
# runs, default 50 and 250 requests), COMPARE_WORKLOAD_ROUNDS (their CPU rounds, default 3).
# It installs strace, valgrind, libmodbus-dev and qt6-serialbus-dev when they are missing (a
# benchmark-only need), and mosquitto and libmosquitto-dev. When the Qt Serial Bus client cannot
# be had (the package cannot be installed, or the client does not build), the table goes without
# its columns and says why; when the broker cannot be had, the published value's row says so.
# Timings vary with the machine's load; instruction and system-call counts do not.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${COMPARE_SECONDS:-20}
cpu_requests=${COMPARE_CPU_REQUESTS:-1500}
cpu_rounds=${COMPARE_CPU_ROUNDS:-7}
turnaround_ms=${COMPARE_TURNAROUND_MS:-1}
pause_ms=10
short_run=100 # requests of the short runs (subtracted), and the long ones below
long_run=600

poll=$build/frenic-poll
sim=$build/frenic-sim
request_cost=${COMPARE_REQUEST_COST:-$build/bench/request_cost}
for program in "$poll" "$sim"; do
  [[ -x $program ]] || { echo "compare: $program is not built (make build)" >&2; exit 2; }
done

"$root/scripts/ensure-packages.sh" strace valgrind libmodbus-dev

work=$(mktemp -d "${TMPDIR:-/tmp}/frenic-compare.XXXXXX")
peer=$work/modbus_rtu_peer
cpu_time=$work/cpu_time
servers=() # process ids of the servers started here, each stopped by its id
daemons=() # and of those that last the whole script (the workloads' broker)
cleanup() {
  local pid
  for pid in "${servers[@]}" "${daemons[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [[ ${COMPARE_KEEP:-0} == 1 ]]; then echo "compare: scratch files in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

# shellcheck disable=SC2046
cc -O2 -Wall -Wextra $(pkg-config --cflags libmodbus) "$root/bench/modbus_rtu_peer.c" -o "$peer" \
  $(pkg-config --libs libmodbus)
cc -O2 -Wall -Wextra "$root/bench/cpu_time.c" -o "$cpu_time"
relay=$work/paced_relay
cc -O2 -Wall -Wextra "$root/bench/paced_relay.c" -o "$relay"

note() { echo "compare: $*" >&2; }

# The Qt Serial Bus client, built here against Qt 6 whichever Qt the project was built with.
qt_client=$work/qt_modbus_client
qt_missing= # why the Qt Serial Bus client is left out, when it is
if [[ ${COMPARE_QT:-1} == 0 ]]; then
  qt_missing="left out (COMPARE_QT=0)"
elif ! "$root/scripts/ensure-packages.sh" qt6-serialbus-dev; then
  qt_missing="qt6-serialbus-dev could not be installed"
elif ! pkg-config --exists Qt6SerialBus; then
  qt_missing="pkg-config does not find Qt6SerialBus"
else
  # shellcheck disable=SC2046
  if ! c++ -std=c++20 -O2 -fPIC -Wall -Wextra $(pkg-config --cflags Qt6SerialBus) \
    "$root/bench/qt_modbus_client.cpp" -o "$qt_client" $(pkg-config --libs Qt6SerialBus) \
    >"$work/qt_modbus_client.build" 2>&1; then
    qt_missing="bench/qt_modbus_client.cpp did not build: $(head -1 "$work/qt_modbus_client.build")"
  fi
fi
with_qt=1
if [[ -n $qt_missing ]]; then
  with_qt=0
  note "the Qt Serial Bus client is left out of the table: $qt_missing"
fi

# Starts a server in the background and sets `line` to the path it prints.
line=
start_server() { # NAME COMMAND...
  local name=$1
  shift
  "$@" </dev/null >"$work/$name.out" 2>&1 &
  servers+=($!)
  local tries=0
  line=
  while [[ -z $line && $tries -lt 100 ]]; do
    sleep 0.05
    line=$(sed -n 's/^\(frenic-sim: \)\{0,1\}line \(\/dev\/[^ ]*\).*/\2/p' "$work/$name.out" | head -1)
    tries=$((tries + 1))
  done
  [[ -n $line ]] || { note "$name did not start:"; cat "$work/$name.out" >&2; exit 1; }
}

stop_servers() {
  local pid
  for pid in "${servers[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  servers=()
}

per_request() { # LONG_FIGURE SHORT_FIGURE REQUESTS_BETWEEN
  awk -v l="$1" -v s="$2" -v n="$3" 'BEGIN { printf "%.2f", (l - s) / n }'
}

# The instructions callgrind counted in a run, all or those inside the functions given.
callgrind_total() { # OUTPUT_FILE TOGGLES COMMAND...
  local file=$1 toggles=$2
  shift 2
  local args=()
  if [[ -n $toggles ]]; then
    args+=(--collect-atstart=no)
    local function
    for function in $toggles; do args+=("--toggle-collect=$function"); done
  fi
  # One hash seed: Qt's random one moves the start-up cost between the short and long runs.
  QT_HASH_SEED=0 valgrind --tool=callgrind "${args[@]}" --callgrind-out-file="$file" "$@" \
    >/dev/null 2>"$file.log"
  sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$file.log" | tail -1
}

# System calls of a run, all threads, as strace counts them; also kept by name.
strace_total() { # NAME COMMAND...
  local name=$1
  shift
  strace -f -c -o "$work/$name.strace" "$@" >/dev/null 2>&1
  awk '$NF == "total" { print $4 }' "$work/$name.strace"
}

# Which calls a request makes, from the difference of the runs' counts by name.
strace_names() { # SHORT_NAME LONG_NAME
  awk -v n=$((long_run - short_run)) '
    FNR == 1 { file++ }
    $NF != "total" && $4 ~ /^[0-9]+$/ { count[file, $NF] = $4; names[$NF] = 1 }
    END {
      for (name in names) {
        d = (count[2, name] - count[1, name]) / n
        if (d >= 0.5) printf "%s%s x%.0f", (out++ ? ", " : ""), name, d
      }
      print ""
    }' "$work/$1.strace" "$work/$2.strace"
}

# CPU time, user + system, of the process cpu_time ran, in microseconds.
cpu_micros() { # CPU_TIME_FILE
  awk '{ split($1, user, "="); split($2, kernel, "="); print user[2] + kernel[2] }' "$1"
}

# The median of numbers, one a line.
median() {
  sort -g | awk '{ value[NR] = $1 } END {
    if (NR == 0) exit
    printf "%.2f", NR % 2 ? value[(NR + 1) / 2] : (value[NR / 2] + value[NR / 2 + 1]) / 2 }'
}

json_field() { # FIELD FILE: the field of the last JSON line that has it
  { grep -o "\"$1\":[-0-9.e+]*" "$2" || true; } | tail -1 | cut -d: -f2
}

# ---- the host loops on an unpaced pty, 10 ms pause ------------------------------------------
note "host loops on a pseudo-terminal with a ${pause_ms} ms pause"
start_server sim "$sim"
sim_line=$line
start_server modbus "$peer" server
modbus_line=$line
if ((with_qt)); then
  start_server modbus.qt "$peer" server # the Qt client's own, for the runs at the same time
  qt_line=$line
fi

# The command lines of the two hosts, for N requests.
poll_command() { # N [OPTION...]
  local count=$1
  shift
  command=("$poll" -p "$sim_line" -f json --gap "$pause_ms" --count "$count" "$@" M09)
}
modbus_command() { # N
  command=("$peer" client "$modbus_line" --pause-ms "$pause_ms" --count "$1")
}
qt_command() { # N
  command=("$qt_client" "$qt_line" --pause-ms "$pause_ms" --count "$1")
}

# Per request: the difference of a long and a short run, over the requests between them.
host_per_request() { # MEASURE NAME SHORT LONG HOST [OPTION...]
  local measure=$1 name=$2 short=$3 long=$4 host=$5
  shift 5
  local a b
  "${host}_command" "$short" "$@"
  a=$("$measure" "$name.short" "${command[@]}")
  "${host}_command" "$long" "$@"
  b=$("$measure" "$name.long" "${command[@]}")
  per_request "$b" "$a" $((long - short))
}

strace_measure() { strace_total "$@"; }
callgrind_measure() { # NAME COMMAND...: every instruction of the program
  local name=$1
  shift
  callgrind_total "$work/$name.cg" "" "$@"
}
# All hosts at once, N requests each, each timed by cpu_time into NAME.ours, NAME.theirs and
# NAME.qt.
cpu_all() { # NAME N
  local ours theirs qt
  poll_command "$2"
  "$cpu_time" "$work/$1.ours" "${command[@]}" >/dev/null 2>&1 &
  ours=$!
  modbus_command "$2"
  "$cpu_time" "$work/$1.theirs" "${command[@]}" >/dev/null 2>&1 &
  theirs=$!
  if ((with_qt)); then
    qt_command "$2"
    "$cpu_time" "$work/$1.qt" "${command[@]}" >/dev/null 2>&1 &
    qt=$!
  fi
  wait "$ours" || { note "frenic-poll failed in the CPU run"; exit 1; }
  wait "$theirs" || { note "the libmodbus client failed in the CPU run"; exit 1; }
  if ((with_qt)); then
    wait "$qt" || { note "the Qt Serial Bus client failed in the CPU run"; exit 1; }
  fi
}
driver_measure() { # NAME COMMAND...: inside the driver's two calls
  local name=$1
  shift
  callgrind_total "$work/$name.cg" "ComCommunication DataCom" "$@"
}
modbus_read_measure() {
  local name=$1
  shift
  callgrind_total "$work/$name.cg" "modbus_read_registers" "$@"
}

ours_syscalls=$(host_per_request strace_measure poll $short_run $long_run poll)
theirs_syscalls=$(host_per_request strace_measure modbus $short_run $long_run modbus)
ours_syscall_names=$(strace_names poll.short poll.long)
theirs_syscall_names=$(strace_names modbus.short modbus.long)

ours_host_ir=$(host_per_request callgrind_measure poll $short_run $long_run poll)
theirs_host_ir=$(host_per_request callgrind_measure modbus $short_run $long_run modbus)
theirs_driver_ir=$(host_per_request modbus_read_measure modbus.read $short_run $long_run modbus)
hosts=(ours theirs)
qt_syscalls=- qt_syscall_names='' qt_host_ir=- qt_cpu=-
if ((with_qt)); then
  hosts+=(qt)
  qt_syscalls=$(host_per_request strace_measure qt $short_run $long_run qt)
  qt_syscall_names=$(strace_names qt.short qt.long)
  qt_host_ir=$(host_per_request callgrind_measure qt $short_run $long_run qt)
fi

cpu_short=200
note "host CPU time: $cpu_rounds rounds of $cpu_short and $cpu_requests requests, ${#hosts[@]} hosts at once"
: >"$work/cpu.rounds"
for round in $(seq "$cpu_rounds"); do
  cpu_all "cpu.$round.short" "$cpu_short"
  cpu_all "cpu.$round.long" "$cpu_requests"
  for host in "${hosts[@]}"; do
    per_request "$(cpu_micros "$work/cpu.$round.long.$host")" \
      "$(cpu_micros "$work/cpu.$round.short.$host")" $((cpu_requests - cpu_short))
    printf ' '
  done >>"$work/cpu.rounds"
  echo >>"$work/cpu.rounds"
done
ours_cpu=$(awk '{ print $1 }' "$work/cpu.rounds" | median)
theirs_cpu=$(awk '{ print $2 }' "$work/cpu.rounds" | median)
if ((with_qt)); then
  qt_cpu=$(awk '{ print $3 }' "$work/cpu.rounds" | median)
  cpu_rounds_text=$(awk '{ printf "%s%.1f / %.1f / %.1f (%.2f, %.2f)", (NR > 1 ? ", " : ""), $1, $2,
    $3, $1 / $2, $1 / $3 }' "$work/cpu.rounds")
else
  cpu_rounds_text=$(awk '{ printf "%s%.1f / %.1f (%.2f)", (NR > 1 ? ", " : ""), $1, $2, $1 / $2 }' \
    "$work/cpu.rounds")
fi

# ---- the driver's own instructions ----------------------------------------------------------
declare -A driver_median driver_worst
if [[ -x $request_cost ]]; then
  note "driver instructions by bench/request_cost"
  "$request_cost" --modes=ascii,packed --sizes=1,1000,9000 >"$work/request_cost.out"
  while read -r _ fields; do
    declare -A f=()
    for pair in $fields; do f[${pair%%=*}]=${pair#*=}; done
    driver_median[${f[mode]},${f[entries]}]=${f[median]}
    driver_worst[${f[mode]},${f[entries]}]=${f[worst]}
  done < <(grep '^request_cost ' "$work/request_cost.out")
  driver_source="bench/request_cost, median of each request"
else
  note "driver instructions by callgrind around frenic-poll's calls (bench/request_cost not built)"
  driver_median[ascii,1]=$(host_per_request driver_measure driver.ascii $short_run $long_run poll)
  driver_median[packed,1]=$(host_per_request driver_measure driver.packed $short_run $long_run \
    poll -m packed)
  driver_source="callgrind around frenic-poll's calls, one entry, mean per request"
fi
stop_servers

# ---- workloads, unpaced and through the byte-paced relay ------------------------------------
turnaround_us=$(awk -v t="$turnaround_ms" 'BEGIN { printf "%.0f", t * 1000 }')
workload_baud=${COMPARE_WORKLOAD_BAUD:-19200}
workload_short=${COMPARE_WORKLOAD_SHORT:-50}
workload_long=${COMPARE_WORKLOAD_LONG:-250}
workload_rounds=${COMPARE_WORKLOAD_ROUNDS:-3}
workloads=(a b c d)
declare -A workload_text workload_options
eight_stations=(-a 1:8 M09 F00 F01 F02 F03 F04 F05 F07 F08 F09 E01)
workload_text[a]="-f json M09"
workload_text[b]="--format lines M09 F03"
workload_text[c]="8 stations x 11 codes, -f json"
workload_text[d]="(c) with --mqtt and --metrics"
workload_missing= # why (d) is left out, when it is
declare -A wl_syscalls wl_ir wl_cpu wl_theirs_syscalls wl_theirs_ir wl_theirs_cpu wl_names
declare -A wl_theirs_names
if [[ ${COMPARE_WORKLOADS:-1} == 0 ]]; then
  workloads=()
  workload_missing="left out (COMPARE_WORKLOADS=0)"
else
  "$root/scripts/ensure-packages.sh" mosquitto >&2 || true
  broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
  # shellcheck source=scripts/local-broker.sh
  source "$root/scripts/local-broker.sh"
  if [[ ! -x $broker ]]; then
    workload_missing="no mosquitto broker"
  elif ! grep -q -- '--mqtt ' <<<"$("$poll" --help 2>/dev/null || true)"; then
    workload_missing="frenic-poll is built without --mqtt"
  elif ! grep -q -- '--metrics ' <<<"$("$poll" --help 2>/dev/null || true)"; then
    workload_missing="frenic-poll is built without --metrics"
  else
    mkdir -p "$work/broker"
    start_local_broker "$broker" "$work/broker" 18950 ||
      workload_missing="the broker did not start: $(head -1 "$work/broker/broker.log")"
    daemons+=("$broker_pid")
  fi
  if [[ -n $workload_missing ]]; then
    workloads=(a b c)
    note "workload (d) is left out: $workload_missing"
  else
    metrics_port=19150
    while port_listening "$metrics_port"; do metrics_port=$((metrics_port + 1)); done
  fi
fi
workload_options[a]="-f json M09"
workload_options[b]="--format lines M09 F03"
workload_options[c]="-f json ${eight_stations[*]}"
workload_options[d]="-f json --mqtt mqtt://127.0.0.1:${broker_port:-0} --mqtt-prefix bench --metrics 127.0.0.1:${metrics_port:-0} ${eight_stations[*]}"

wl_poll_command() { # N WORKLOAD
  # shellcheck disable=SC2206
  local options=(${workload_options[$2]})
  command=("$poll" -p "$wl_poll_line" -b "$workload_baud" --gap "$pause_ms" --count "$1"
    "${options[@]}")
}
wl_modbus_command() { # N
  command=("$peer" client "$wl_modbus_line" --baud "$workload_baud" --pause-ms "$pause_ms"
    --count "$1")
}
wl_per_request() { # MEASURE NAME HOST [WORKLOAD]
  local measure=$1 name=$2 host=$3 workload=${4:-}
  local a b
  "wl_${host}_command" "$workload_short" "$workload"
  a=$("$measure" "$name.short" "${command[@]}")
  "wl_${host}_command" "$workload_long" "$workload"
  b=$("$measure" "$name.long" "${command[@]}")
  per_request "$b" "$a" $((workload_long - workload_short))
}
wl_strace_names() { # NAME: the calls a request makes, from NAME.short and NAME.long
  local long_run=$workload_long short_run=$workload_short
  strace_names "$1.short" "$1.long"
}
for pace in unpaced paced; do
  ((${#workloads[@]})) || break
  # Each host has a peer of its own; paced, a relay of its own in front of it.
  start_server "wl.sim.$pace" "$sim" -a 1:8
  wl_poll_line=$line
  start_server "wl.modbus.$pace" "$peer" server
  wl_modbus_line=$line
  if [[ $pace == paced ]]; then
    start_server "wl.relay.sim" "$relay" "$wl_poll_line" --baud "$workload_baud" \
      --turnaround-us "$turnaround_us"
    wl_poll_line=$line
    start_server "wl.relay.modbus" "$relay" "$wl_modbus_line" --baud "$workload_baud" \
      --turnaround-us "$turnaround_us"
    wl_modbus_line=$line
  fi
  note "workloads, $pace$([[ $pace == paced ]] && echo " ($workload_baud 8E1 through the relay)")"
  wl_theirs_syscalls[$pace]=$(wl_per_request strace_measure "wl.modbus.$pace" modbus)
  wl_theirs_names[$pace]=$(wl_strace_names "wl.modbus.$pace")
  wl_theirs_ir[$pace]=$(wl_per_request callgrind_measure "wl.modbus.$pace" modbus)
  for workload in "${workloads[@]}"; do
    key=$workload,$pace
    wl_syscalls[$key]=$(wl_per_request strace_measure "wl.$workload.$pace" poll "$workload")
    wl_names[$key]=$(wl_strace_names "wl.$workload.$pace")
    wl_ir[$key]=$(wl_per_request callgrind_measure "wl.$workload.$pace" poll "$workload")
    # CPU: both hosts at once, in rounds, the median of each.
    : >"$work/wl.cpu.$key"
    for round in $(seq "$workload_rounds"); do
      for run in short long; do
        requests=$workload_short
        [[ $run == long ]] && requests=$workload_long
        wl_poll_command "$requests" "$workload"
        "$cpu_time" "$work/wl.cpu.$key.$round.$run.ours" "${command[@]}" >/dev/null 2>&1 &
        ours=$!
        wl_modbus_command "$requests"
        "$cpu_time" "$work/wl.cpu.$key.$round.$run.theirs" "${command[@]}" >/dev/null 2>&1 &
        theirs=$!
        wait "$ours" || { note "frenic-poll failed in workload ($workload), $pace"; exit 1; }
        wait "$theirs" || { note "the libmodbus client failed beside workload ($workload)"; exit 1; }
      done
      for host in ours theirs; do
        per_request "$(cpu_micros "$work/wl.cpu.$key.$round.long.$host")" \
          "$(cpu_micros "$work/wl.cpu.$key.$round.short.$host")" \
          $((workload_long - workload_short))
        printf ' '
      done >>"$work/wl.cpu.$key"
      echo >>"$work/wl.cpu.$key"
    done
    wl_cpu[$key]=$(awk '{ print $1 }' "$work/wl.cpu.$key" | median)
    wl_theirs_cpu[$key]=$(awk '{ print $2 }' "$work/wl.cpu.$key" | median)
  done
  stop_servers
done

# ---- the line's share at 9600 and 19200 -----------------------------------------------------
declare -A ours_share theirs_share qt_share ours_own_share
for baud in 9600 19200; do
  note "line share at $baud bit/s 8E1, ${turnaround_ms} ms turnaround, ${seconds} s a run"
  start_server "sim.$baud" "$sim" --pace -b "$baud" --turnaround "$turnaround_ms"
  "$poll" -p "$line" -b "$baud" -f json --gap "$pause_ms" --duration "$seconds" M09 \
    >"$work/share.$baud.json" 2>&1
  rate=$(json_field requests_per_s "$work/share.$baud.json")
  ours_own_share[$baud]=$(json_field line_share "$work/share.$baud.json")
  # 16-byte request and reply, 11 bits a character.
  ours_share[$baud]=$(awk -v r="$rate" -v b="$baud" -v t="$turnaround_ms" -v p="$pause_ms" \
    'BEGIN { printf "%.2f", 100 * r * (32 * 11 * 1000 / b + t + p) / 1000 }')
  stop_servers

  start_server "modbus.$baud" "$peer" server --pace --baud "$baud" --turnaround-us "$turnaround_us"
  count=$(awk -v s="$seconds" -v b="$baud" -v t="$turnaround_ms" -v p="$pause_ms" \
    'BEGIN { printf "%d", s * 1000 / (15 * 11 * 1000 / b + t + p) }')
  "$peer" client "$line" --baud "$baud" --pause-ms "$pause_ms" --count "$count" \
    >"$work/modbus.share.$baud.out"
  rate=$(sed -n 's/.*requests_per_s=\([0-9.]*\).*/\1/p' "$work/modbus.share.$baud.out")
  # 8-byte request, 7-byte reply.
  theirs_share[$baud]=$(awk -v r="$rate" -v b="$baud" -v t="$turnaround_ms" -v p="$pause_ms" \
    'BEGIN { printf "%.2f", 100 * r * (15 * 11 * 1000 / b + t + p) / 1000 }')
  qt_share[$baud]=-
  if ((with_qt)); then
    # The same server and the same number of requests; the same frames.
    "$qt_client" "$line" --baud "$baud" --pause-ms "$pause_ms" --count "$count" \
      >"$work/qt.share.$baud.out"
    rate=$(sed -n 's/.*requests_per_s=\([0-9.]*\).*/\1/p' "$work/qt.share.$baud.out")
    qt_share[$baud]=$(awk -v r="$rate" -v b="$baud" -v t="$turnaround_ms" -v p="$pause_ms" \
      'BEGIN { printf "%.2f", 100 * r * (15 * 11 * 1000 / b + t + p) / 1000 }')
  fi
  stop_servers
done

# ---- a published value, and a record of -f json and lines -----------------------------------
note "a published value: frenic-poll --mqtt and a minimal libmosquitto publisher under callgrind"
"$root/scripts/ensure-packages.sh" mosquitto libmosquitto-dev >&2 ||
  note "mosquitto or libmosquitto-dev could not be installed"
publish_line=
if publish_line=$("$root/bench/publish_cost.sh" "$build" 2>"$work/publish_cost.log"); then
  publish_line=$(grep '^publish_cost ' <<<"$publish_line" | tail -1)
else
  publish_line="publish_cost missing=\"bench/publish_cost.sh failed: $(tail -1 "$work/publish_cost.log")\""
fi
publish_field() { # NAME: a field of publish_cost's line ("-" when it is not there)
  local value
  value=$(sed -n "s/.* $1=\"\{0,1\}\([^\" ]*\).*/\1/p" <<<"$publish_line")
  echo "${value:--}"
}
publish_missing=$(sed -n 's/.*missing="\([^"]*\)".*/\1/p' <<<"$publish_line")

# ---- the table ------------------------------------------------------------------------------
# Rows: figure | this project | libmodbus | Qt Serial Bus | goal (lower: at most; higher: at
# least). The goal is set against libmodbus; the Qt column has its own ratio beside it.
rows=$work/rows
: >"$rows"
row() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$rows"; }
for mode in ascii packed; do
  for entries in 1 1000 9000; do
    value=${driver_median[$mode,$entries]:-}
    [[ -n $value ]] || continue
    case $entries in 1) label="1 entry" ;; 1000) label="1,000 entries" ;; *) label="9,000 entries" ;; esac
    row "driver instructions, $mode, $label" "$value" "$theirs_driver_ir" - lower 1.00
  done
done
for mode in ascii packed; do
  worst=${driver_worst[$mode,9000]:-}
  [[ -n $worst ]] || continue
  ratio=$(awk -v w="$worst" -v m="${driver_median[$mode,9000]}" 'BEGIN { printf "%.3f", w / m }')
  row "worst / median request, $mode, 9,000 entries" "$ratio" - - lower-alone 1.05
done
row "host system calls (pty, ${pause_ms} ms pause)" "$ours_syscalls" "$theirs_syscalls" "$qt_syscalls" \
  lower-alone 4
row "host CPU time, us (user + system), median" "$ours_cpu" "$theirs_cpu" "$qt_cpu" lower 1.00
row "host instructions, whole program" "$ours_host_ir" "$theirs_host_ir" "$qt_host_ir" lower 1.50
for baud in 9600 19200; do
  row "line share %, $baud 8E1" "${ours_share[$baud]}" "${theirs_share[$baud]}" "${qt_share[$baud]}" \
    higher-alone 99
done
if [[ -z $publish_missing ]]; then
  row "instructions a published value (MQTT, QoS 1)" "$(publish_field poll_per_value)" \
    "$(publish_field publisher_per_value)" - lower 1.25
else
  row "published value, MQTT: $publish_missing" - - - none -
fi

echo
if ((with_qt)); then
  echo "The cost of a request: frenic (this project) beside libmodbus $(pkg-config --modversion libmodbus) RTU and Qt Serial Bus $(pkg-config --modversion Qt6SerialBus) (QModbusRtuSerialClient), per request"
else
  echo "The cost of a request: frenic (this project) beside libmodbus $(pkg-config --modversion libmodbus) RTU, per request"
fi
echo "$(uname -m), $(nproc) cores, $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
awk -F'\t' -v qt="$with_qt" '
  function met(kind, ours, theirs, goal,   r) {
    if (kind == "none") return "-"
    if (kind == "lower") { r = ours / theirs; return r <= goal ? "yes" : "NO" }
    if (kind == "lower-alone") return ours <= goal ? "yes" : "NO"
    if (kind == "higher-alone") return ours >= goal ? "yes" : "NO"
    return "-"
  }
  function goaltext(kind, goal) {
    if (kind == "lower") return "ratio <= " goal
    if (kind == "lower-alone") return "<= " goal
    if (kind == "higher-alone") return ">= " goal
    return "-"
  }
  function ratio(ours, other) { return (other == "-" || other == 0) ? "-" : sprintf("%.2f", ours / other) }
  function line(figure, ours, theirs, r, other, otherratio, goal, done) {
    if (qt)
      printf "| %-46s | %12s | %12s | %6s | %13s | %8s | %-13s | %-4s |\n", figure, ours, theirs, r,
        other, otherratio, goal, done
    else
      printf "| %-46s | %12s | %12s | %6s | %-13s | %-4s |\n", figure, ours, theirs, r, goal, done
  }
  {
    line($1, $2, $3, ratio($2, $3), $4, ratio($2, $4), goaltext($5, $6), met($5, $2, $3, $6))
  }
  BEGIN {
    line("per request", "frenic", "libmodbus", "ratio", "Qt Serial Bus", "ratio Qt", "goal", "met")
    if (qt)
      print "|------------------------------------------------|-------------:|-------------:|-------:|--------------:|---------:|---------------|------|"
    else
      print "|------------------------------------------------|-------------:|-------------:|-------:|---------------|------|"
  }' "$rows"
echo
echo "driver: $driver_source; libmodbus: inside modbus_read_registers, one register"
if [[ -z $publish_missing ]]; then
  echo "published value: frenic-poll's instructions with --mqtt less without, per value ($(publish_field values) values, every read a new one); in the libmodbus column a minimal libmosquitto publisher's (bench/mqtt_publisher.c), the same shape and size, QoS 1, the same broker"
else
  echo "published value: not measured: $publish_missing"
fi
echo "a record, instructions inside PollReport::Emit: -f json $(publish_field json_record), lines $(publish_field lines_record)"
echo "system calls a request, frenic-poll: $ours_syscall_names"
echo "system calls a request, libmodbus client: $theirs_syscall_names"
if ((with_qt)); then
  echo "system calls a request, Qt Serial Bus client: $qt_syscall_names"
  echo "host CPU time a request by round, us, frenic / libmodbus / Qt Serial Bus (frenic / libmodbus, frenic / Qt Serial Bus): $cpu_rounds_text"
else
  echo "host CPU time a request by round, us, frenic / libmodbus (ratio): $cpu_rounds_text"
fi
echo "line share: ${turnaround_ms} ms turnaround, ${pause_ms} ms pause, ${seconds} s a run; frenic-poll's own summary (turnaround from its fastest reply): 9600 $(awk -v s="${ours_own_share[9600]:-0}" 'BEGIN { printf "%.2f %%", 100 * s }'), 19200 $(awk -v s="${ours_own_share[19200]:-0}" 'BEGIN { printf "%.2f %%", 100 * s }')"
if ((with_qt)); then
  echo "Qt Serial Bus: bench/qt_modbus_client.cpp against the libmodbus server, the libmodbus client's number of requests in each line-share run"
else
  echo "Qt Serial Bus: $qt_missing"
fi

# ---- the workloads' table -------------------------------------------------------------------
if ((${#workloads[@]})); then
  echo
  echo "Workloads, per request: frenic-poll beside the libmodbus client (one register of slave 1) on the same feed; paced: a character at a time at $workload_baud 8E1 through bench/paced_relay.c, ${turnaround_ms} ms turnaround; ${pause_ms} ms pause; $workload_rounds CPU rounds (median), runs of $workload_short and $workload_long requests"
  echo
  echo "| workload                           | line    | system calls | libmodbus | CPU us | libmodbus | ratio | instructions | libmodbus | goal                         | met  |"
  echo "|------------------------------------|---------|-------------:|----------:|-------:|----------:|------:|-------------:|----------:|------------------------------|------|"
  for pace in unpaced paced; do
    for workload in "${workloads[@]}"; do
      key=$workload,$pace
      awk -v w="($workload) ${workload_text[$workload]}" -v p="$pace" -v s="${wl_syscalls[$key]}" \
        -v ts="${wl_theirs_syscalls[$pace]}" -v c="${wl_cpu[$key]}" -v tc="${wl_theirs_cpu[$key]}" \
        -v i="${wl_ir[$key]}" -v ti="${wl_theirs_ir[$pace]}" 'BEGIN {
          r = tc > 0 ? c / tc : 0
          goal = "-"; met = "-"
          # Paced, the goal is a line: at most 6 calls, CPU at most the libmodbus client'"'"'s.
          if (p == "paced") {
            goal = "calls <= 6, CPU ratio <= 1.00"
            met = (s <= 6 && r <= 1.00) ? "yes" : "NO"
          }
          printf "| %-34s | %-7s | %12.2f | %9.2f | %6.1f | %9.1f | %5.2f | %12.0f | %9.0f | %-28s | %-4s |\n",
            w, p, s, ts, c, tc, r, i, ti, goal, met
        }'
    done
  done
  echo
  for pace in unpaced paced; do
    for workload in "${workloads[@]}"; do
      echo "system calls a request, ($workload) $pace: ${wl_names[$workload,$pace]}"
    done
    echo "system calls a request, libmodbus client $pace: ${wl_theirs_names[$pace]}"
  done
  for pace in unpaced paced; do
    for workload in "${workloads[@]}"; do
      echo "CPU us a request by round, ($workload) $pace, frenic / libmodbus: $(awk '{ printf "%s%.1f / %.1f", (NR > 1 ? ", " : ""), $1, $2 }' "$work/wl.cpu.$workload,$pace")"
    done
  done
fi
if [[ -n $workload_missing ]]; then echo "workload (d): $workload_missing"; fi
