#!/usr/bin/env bash
# A soak run of the MQTT gateway: frenic-poll --mqtt polls a simulated line of two stations with
# faults, through a broker of its own that is killed and started again every few minutes, while
# /set writes come in at a steady pace and in bursts; at the end it prints what the run did and
# what looked wrong.
#
#   scripts/soak.sh [LENGTH] [BUILD_DIR]       make soak [SOAK=LENGTH]      (not part of make test)
#
# LENGTH is 90s, 10m, 1h or a bare number of seconds (default 10m, at least 60 s); BUILD_DIR
# defaults to build (frenic-poll and frenic-sim are built there first when needed). Everything
# runs on loopback: a broker on a free port with its configuration and logs in a scratch
# directory, frenic-sim on a pseudo-terminal and its control socket; each process is stopped by
# its process id at the end, also on Ctrl-C (the first one ends the run early and still reports,
# a second one stops at once).
#
# Environment:
#   SOAK_RESTART  how often the broker is killed (SIGKILL) and started again, 3 s later (2m)
#   SOAK_FAULTS   the line's faults, as frenic-sim --fault takes them, separated by spaces;
#                 by default drop:0.01 corrupt:0.01 truncate:0.005 delay=200:0.01 delay=800:0.003
#                 split:0.02 echo:0.002 hangup=300:0.0005 alter:0.01@E10 (alter on E10 alone:
#                 its wrong values pass every check, and are counted apart)
#   SOAK_SEED     the simulator's fault seed (1)
#   SOAK_KEEP     1: keep the scratch directory (logs, the broker's logs, the raw records)
#
# The run, second by second: one /set of S05 to station 1 every second (mosquitto_pub, QoS 1,
# each a value of its own, so that every /result names its /set), a burst of 50 at once every
# minute; every 30 s new values set and held in the simulator (its control socket) for M09 (the
# motor off), F07, F08 and E10 of both stations, so that every value frenic-poll records or
# publishes can be checked exactly; station 2 switched off for 20 s every SOAK_RESTART;
# frenic-poll's VmRSS every 10 s. The last 15 s send nothing and restart nothing, so that the
# writes can end; then frenic-poll gets SIGTERM and its summary record (-f json) is read.
# Every /result counts, whatever its result; the kinds seen are listed. The broker's logs tell
# what it accepted, handed to frenic-poll and got back from it.
#
# Exit status: 0 the run ended and nothing looked wrong; 1 it ended with findings (listed at the
# end); 2 bad usage; 3 something could not be set up (build, broker, simulator, gateway).
set -euo pipefail

# In braces, so that bash reads it all before it runs: a checkout during a long run leaves the run
# as it began.
{
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$PWD

usage() { sed -n '2,24s/^# \{0,1\}//p' "$0"; }

seconds_of() {  # 90s 10m 1h 120 -> seconds, or nothing
  case "$1" in
    *[!0-9smh]* | '' | [smh]*) return 1 ;;
    *h) [[ ${1%h} =~ ^[0-9]+$ ]] && echo $((10#${1%h} * 3600)) ;;
    *m) [[ ${1%m} =~ ^[0-9]+$ ]] && echo $((10#${1%m} * 60)) ;;
    *s) [[ ${1%s} =~ ^[0-9]+$ ]] && echo $((10#${1%s})) ;;
    *) [[ $1 =~ ^[0-9]+$ ]] && echo $((10#$1)) ;;
  esac
}

case "${1:-}" in -h | --help) usage; exit 0 ;; esac
length_text=${1:-10m}
build=${2:-build}
length=$(seconds_of "$length_text") || { echo "soak: '$length_text' is not a length: give 90s, 10m, 1h or seconds" >&2; exit 2; }
((length >= 60)) || { echo "soak: '$length_text' is too short: give at least 60 s" >&2; exit 2; }
restart=$(seconds_of "${SOAK_RESTART:-2m}") || { echo "soak: SOAK_RESTART='$SOAK_RESTART' is not a length" >&2; exit 2; }
((restart >= 60)) || { echo "soak: SOAK_RESTART is too short: give at least 60 s" >&2; exit 2; }
seed=${SOAK_SEED:-1}
[[ $seed =~ ^[0-9]+$ ]] || { echo "soak: SOAK_SEED='$seed' is not a number" >&2; exit 2; }
default_faults="drop:0.01 corrupt:0.01 truncate:0.005 delay=200:0.01 delay=800:0.003 split:0.02 echo:0.002 hangup=300:0.0005 alter:0.01@E10"
read -r -a faults <<<"${SOAK_FAULTS:-$default_faults}"

drain=15       # the last seconds: nothing sent, nothing restarted
down=3         # seconds the broker is away at each restart
burst_size=50
prefix=frenic/soak
held_codes=(M09 F07 F08 E10)
stations=(1 2)

# --- what it needs -------------------------------------------------------------------------------
broker_program=$(command -v mosquitto || echo /usr/sbin/mosquitto)
for program in "$broker_program" mosquitto_pub mosquitto_sub perl cmake; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "soak: $program is missing: scripts/ensure-packages.sh installs it" >&2
    exit 3
  fi
done
command -v jq >/dev/null 2>&1 || scripts/ensure-packages.sh jq

if [[ ! -f $build/CMakeCache.txt ]]; then
  cmake -S . -B "$build" >/dev/null || { echo "soak: configuring $build failed" >&2; exit 3; }
fi
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target frenic-poll frenic-sim >/dev/null ||
  { echo "soak: building frenic-poll and frenic-sim in $build failed" >&2; exit 3; }
poll=$root/$build/frenic-poll
sim=$root/$build/frenic-sim
[[ $build = /* ]] && { poll=$build/frenic-poll; sim=$build/frenic-sim; }
if ! "$poll" --help | grep -q -- '--mqtt '; then
  echo "soak: $poll has no MQTT gateway (built without libmosquitto-dev)" >&2
  exit 3
fi

# --- processes, and their end --------------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/frenic-soak.XXXXXX")
chmod 755 "$work"
mkdir -m 777 "$work/broker"  # the broker may run as its own user: it writes its logs here
pids=()
broker_pid=""
poll_pid=""
stopping=0

stop_pid() {  # pid [signal [seconds]]: the signal, then up to 5 s, then SIGKILL; the pid leaves the list
  local pid=$1 signal=${2:-TERM} tenths=$((${3:-5} * 10)) kept=() other
  [[ -n $pid ]] || return 0
  for other in "${pids[@]}"; do [[ $other = "$pid" ]] || kept+=("$other"); done
  pids=("${kept[@]}")
  kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  kill -"$signal" "$pid" 2>/dev/null || true
  for _ in $(seq "$tenths"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
# shellcheck disable=SC2317  # called by the trap
cleanup() {
  trap - EXIT INT TERM
  local pid
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  if [[ ${SOAK_KEEP:-0} = 1 ]]; then
    echo "soak: the records are kept in $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
# shellcheck disable=SC2317  # called by the trap
on_signal() {
  if ((stopping)); then
    echo "soak: stopped at once" >&2
    exit 130
  fi
  stopping=1
  echo "soak: ending the run early (Ctrl-C again stops at once)" >&2
}
trap on_signal INT TERM

# Each program in a session of its own, so that Ctrl-C reaches only this script; setsid execs
# (a background job is no group leader), so $! is the program's own process id.
start() {  # stdout_file stderr_file command...
  local out=$1 err=$2
  shift 2
  setsid "$@" </dev/null >"$out" 2>"$err" &
  pids+=($!)
}

now_ms() { local t=${EPOCHREALTIME//[.,]/}; echo $((t / 1000)); }
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# --- the broker ----------------------------------------------------------------------------------
port=$((20000 + RANDOM % 20000))
while port_open "$port"; do port=$((port + 1)); done
broker_runs=0
restarts=0
: >"$work/away.tsv"  # kill_ms broker_run: the broker killed, and the run that came back

start_broker() {
  broker_runs=$((broker_runs + 1))
  local conf=$work/broker/mosquitto-$broker_runs.conf
  printf '%s\n' "listener $port 127.0.0.1" "allow_anonymous true" "persistence false" \
    "log_dest file $work/broker/broker-$broker_runs.log" "log_type all" \
    "log_timestamp true" "log_timestamp_format %s" >"$conf"
  start "$work/broker/stdout-$broker_runs.log" "$work/broker/stderr-$broker_runs.log" \
    "$broker_program" -c "$conf"
  broker_pid=$!
  for _ in $(seq 100); do
    port_open "$port" && return 0
    kill -0 "$broker_pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "soak: the broker did not take connections on 127.0.0.1:$port:" >&2
  tail -5 "$work/broker/stderr-$broker_runs.log" "$work/broker/broker-$broker_runs.log" >&2 || true
  return 1
}
start_broker || exit 3

# --- the simulator, and values held still in it --------------------------------------------------
cat >"$work/control.pl" <<'EOF'
# control.pl SOCKET COMMAND...: each command to frenic-sim's control socket; its answer to stdout.
use strict;
use IO::Socket::UNIX;
$SIG{ALRM} = sub { die "no answer from the simulator\n" };
alarm 5;
my $path = shift;
my $socket = IO::Socket::UNIX->new(Type => SOCK_STREAM, Peer => $path) or die "$path: $!\n";
my $failed = 0;
for my $command (@ARGV) {
  print $socket "$command\n";
  while (defined(my $line = <$socket>)) {
    print $line;
    if ($line =~ /^error:/) { $failed = 1; last; }
    last if $line =~ /^ok$/;
  }
}
exit $failed;
EOF
control() { perl "$work/control.pl" "$work/sim.sock" "$@"; }

fault_args=()
for fault in "${faults[@]}"; do fault_args+=(--fault "$fault"); done
start "$work/sim.log" "$work/sim.err" "$sim" -a 1,2 -b 19200 --pace --link "$work/line" --control "$work/sim.sock" \
  --seed "$seed" "${fault_args[@]}"
for _ in $(seq 100); do [[ -S $work/sim.sock && -e $work/line ]] && break; sleep 0.05; done
if ! control "motor off" >/dev/null; then
  echo "soak: the simulator did not start:" >&2
  tail -5 "$work/sim.err" >&2
  exit 3
fi

: >"$work/hold.tsv"  # before_ms after_ms station code raw
hold_new_values() {
  local commands=() lines=() station code value before after line
  for station in "${stations[@]}"; do
    for code in "${held_codes[@]}"; do
      value=$((1 + RANDOM % 9999))
      commands+=("set $station:$code=$value")
      lines+=("$station	$code	$value")
    done
  done
  before=$(now_ms)
  control "${commands[@]}" >/dev/null || return 1
  after=$(now_ms)
  for line in "${lines[@]}"; do printf '%s\t%s\t%s\n' "$before" "$after" "$line"; done >>"$work/hold.tsv"
}
hold_new_values || { echo "soak: the simulator refused the held values" >&2; exit 3; }

# --- the watcher and the gateway -----------------------------------------------------------------
start "$work/watch.log" "$work/watch.err" mosquitto_sub -p "$port" -q 1 -i soak-watch -F '%U %r %t %p' -t "$prefix/#"
for _ in $(seq 100); do grep -q 'soak-watch' "$work/broker/broker-1.log" 2>/dev/null && break; sleep 0.05; done

start "$work/poll.json" "$work/poll.err" env TZ=UTC "$poll" -p "$work/line" -a 1,2 -b 19200 \
  -f json --duration $((length + 60)) --mqtt "mqtt://127.0.0.1:$port" --mqtt-prefix "$prefix" \
  --mqtt-allow-write S05 M09 F07:2 E10 S05
poll_pid=$!
ready=0
for _ in $(seq 200); do
  if grep -q " $prefix/status online\$" "$work/watch.log" 2>/dev/null; then ready=1; break; fi
  kill -0 "$poll_pid" 2>/dev/null || break
  sleep 0.05
done
if ((!ready)); then
  echo "soak: frenic-poll did not come online on the broker:" >&2
  tail -5 "$work/poll.err" >&2
  exit 3
fi

vm_rss() { awk '$1 == "VmRSS:" { print $2 }' "/proc/$1/status" 2>/dev/null || true; }
vm_hwm() { awk '$1 == "VmHWM:" { print $2 }' "/proc/$1/status" 2>/dev/null || true; }

# --- the run -------------------------------------------------------------------------------------
: >"$work/sets.tsv"    # ms raw kind exit_status
: >"$work/memory.tsv"  # second kB
next_raw=1
raw_value() { printf '%d.%02d' $(($1 / 100)) $(($1 % 100)); }
take_raw() { raw=$next_raw; next_raw=$((next_raw % 40000 + 1)); }

publish_one() {
  local raw rc=0 sent
  take_raw
  sent=$(now_ms)
  timeout 5 mosquitto_pub -p "$port" -q 1 -i "soak-set-$raw" -t "$prefix/1/S05/set" \
    -m "$(raw_value "$raw")" 2>/dev/null || rc=$?
  printf '%s\t%s\tsingle\t%s\n' "$sent" "$raw" "$rc" >>"$work/sets.tsv"
}
publish_burst() {
  local raw raws=() rc=0 sent first
  for _ in $(seq "$burst_size"); do take_raw; raws+=("$raw"); done
  first=${raws[0]}
  sent=$(now_ms)
  for raw in "${raws[@]}"; do raw_value "$raw"; echo; done |
    timeout 10 mosquitto_pub -p "$port" -q 1 -i "soak-burst-$first" -t "$prefix/1/S05/set" -l \
      2>/dev/null || rc=$?
  for raw in "${raws[@]}"; do printf '%s\t%s\tburst\t%s\n' "$sent" "$raw" "$rc"; done >>"$work/sets.tsv"
}

station_off=0
offs=0
burst_due=0
broker_killed_at=-1
findings=()
t0=$(now_ms)
rss_start=$(vm_rss "$poll_pid")
printf '0\t%s\n' "$rss_start" >>"$work/memory.tsv"
echo "soak: $length s from $(date '+%F %T'), broker on 127.0.0.1:$port restarted every $restart s;" \
  "frenic-poll pid $poll_pid, VmRSS $rss_start kB" >&2
tick=0
while ((tick < length)) && ((!stopping)); do
  active=$((tick < length - drain))
  if ((active)); then
    if ((broker_killed_at < 0 && tick > 0 && tick % restart == 0 && tick + down + 10 <= length - drain)); then
      printf '%s\t%s\n' "$(now_ms)" "$((broker_runs + 1))" >>"$work/away.tsv"
      stop_pid "$broker_pid" KILL
      broker_killed_at=$tick
      restarts=$((restarts + 1))
    fi
    # Off for 20 s, and back (probed after up to 16 s more) before the last seconds.
    if ((tick % restart == restart / 2 && tick + 40 < length - drain)); then
      control "station 2 off" >/dev/null && station_off=$tick && offs=$((offs + 1))
    fi
    if ((tick % 30 == 15)); then hold_new_values || findings+=("the simulator refused new held values at $tick s"); fi
    # A burst every minute, put off while the broker is away.
    ((tick % 60 == 30)) && burst_due=1
    if ((burst_due && broker_killed_at < 0)); then
      publish_burst
      burst_due=0
    else
      publish_one
    fi
  fi
  if ((broker_killed_at >= 0 && tick >= broker_killed_at + down)); then
    if ! start_broker; then findings+=("the broker did not come back at $tick s"); break; fi
    broker_killed_at=-1
  fi
  if ((station_off > 0 && tick >= station_off + 20)); then
    control "station 2 on" >/dev/null || true
    station_off=0
  fi
  if ((tick > 0 && tick % 10 == 0)); then
    kill -0 "$poll_pid" 2>/dev/null || { findings+=("frenic-poll ended by itself at $tick s"); break; }
    printf '%s\t%s\n' "$tick" "$(vm_rss "$poll_pid")" >>"$work/memory.tsv"
  fi
  if ((tick > 0 && tick % 60 == 0)); then
    echo "soak: $tick of $length s: /set sent $(grep -c . "$work/sets.tsv"), /result received" \
      "$(grep -c '/result ' "$work/watch.log" || true), broker restarts $restarts, VmRSS $(vm_rss "$poll_pid") kB" >&2
  fi
  tick=$((tick + 1))
  wait_ms=$((t0 + tick * 1000 - $(now_ms)))
  if ((wait_ms > 0)); then sleep "$((wait_ms / 1000)).$(printf '%03d' $((wait_ms % 1000)))" || true; fi
done
ran=$(($(now_ms) - t0))
((station_off > 0)) && { control "station 2 on" >/dev/null || true; }
if ((broker_killed_at >= 0)); then start_broker || findings+=("the broker did not come back at the end"); fi

# --- the end -------------------------------------------------------------------------------------
rss_end=$(vm_rss "$poll_pid")
hwm_end=$(vm_hwm "$poll_pid")
[[ -n $rss_end ]] && printf '%s\t%s\n' "$((ran / 1000))" "$rss_end" >>"$work/memory.tsv"
: >"$work/final.tsv"  # station code raw, as the simulator holds them at the end
for station in "${stations[@]}"; do
  for code in "${held_codes[@]}" S05; do
    control "get $station:$code" | awk -v s="$station" -v c="$code" -F'[=( ]' '$1 == c { print s "\t" c "\t" $2 + 0 }' \
      >>"$work/final.tsv" || true
  done
done
control status >"$work/sim-status.txt" 2>&1 || true
stop_pid "$poll_pid" TERM 30  # it ends the writes still open and publishes their /result
sleep 2  # the last /result messages reach the watcher
for pid in "${pids[@]}"; do stop_pid "$pid"; done


# --- the figures ---------------------------------------------------------------------------------
# frenic-poll's records (a last line cut short by the stop is left out).
jq -cR 'fromjson? | select(type == "object")' "$work/poll.json" >"$work/poll.records" || true
summary=$(jq -c 'select(.event == "summary")' "$work/poll.records" | tail -1)
cat >"$work/records.jq" <<'EOF'
def ms: (.[0:19] + "Z" | fromdate) * 1000 + (.[20:23] | tonumber);
if .event == "value" then ["poll", (.time | ms), .station, .code, .raw, .status]
elif .event == "write_done" or .event == "write_failed" then
  ["write", (.time | ms), .station, .code, (.words[0] // -1), .event, (.detail // "")]
else empty end | map(tostring) | @tsv
EOF
jq -r -f "$work/records.jq" "$work/poll.records" >"$work/records.tsv" || true
# The watcher's lines: "seconds.nanoseconds retained topic payload".
cat >"$work/watch.jq" <<'EOF'
def ms: (.[0:19] + "Z" | fromdate) * 1000 + (.[20:23] | tonumber);
capture("^(?<s>[0-9]+)\\.(?<n>[0-9]{3})[0-9]* (?<r>[01]) (?<t>[^ ]+) ?(?<p>.*)$")?
| ((.s | tonumber) * 1000 + (.n | tonumber)) as $ms | .t as $t | .r as $r
| (.p | fromjson? // .) as $p
| if ($t | endswith("/result")) then ["result", $ms, $p.raw, $p.result, ($p.reason // "")]
  elif ($t | endswith("/error")) then ["error", $ms, ($p.error // "?")]
  elif ($t | endswith("/set")) then ["set", $ms]
  elif ($t == $prefix + "status") then ["status", $ms, $p]
  elif ($t | ltrimstr($prefix) | test("^[0-9]+/[A-Za-z][0-9][0-9]$")) and ($p | type) == "object"
    then ["mqtt", ($p.time | ms), $p.station, $p.code, $p.raw, $p.status, $r]
  else empty end
| map(tostring) | @tsv
EOF
jq -rR --arg prefix "$prefix/" -f "$work/watch.jq" "$work/watch.log" >"$work/watch.tsv" || true

# From the broker's logs: /set accepted from this script's clients, /set handed to the gateway,
# /result the gateway published, and when the gateway subscribed in each run of the broker.
accepted=0 delivered=0 published=0
: >"$work/subscribed.tsv"  # broker_run seconds
for run in $(seq "$broker_runs"); do
  log=$work/broker/broker-$run.log
  [[ -f $log ]] || continue
  accepted=$((accepted + $(grep -c "Received PUBLISH from soak-.*'$prefix/1/S05/set'" "$log" || true)))
  delivered=$((delivered + $(grep -c "Sending PUBLISH to frenic-poll[-/].*/set'" "$log" || true)))
  published=$((published + $(grep -c "Received PUBLISH from frenic-poll[-/].*/result'" "$log" || true)))
  awk -v run="$run" '/Received SUBSCRIBE from frenic-poll[-\/]/ { print run "\t" $1 + 0; exit }' "$log" \
    >>"$work/subscribed.tsv"
done
# The broker away: from a kill to a second after the gateway subscribed again.
awk -F'\t' 'FNR == NR { back[$1] = $2 * 1000 + 1000; next }
  { printf "%.0f\t%.0f\n", $1, ($2 in back) ? back[$2] : 9e15 }' "$work/subscribed.tsv" "$work/away.tsv" \
  >"$work/windows.tsv"

cat >"$work/check.awk" <<'EOF'
# Bits that differ between two 16-bit words.
function bits_apart(a, b,   i, n) {
  n = 0
  for (i = 0; i < 16; i++) if (int(a / 2 ^ i) % 2 != int(b / 2 ^ i) % 2) n++
  return n
}
# The value of station:code held at ms t (-1 before any).
function held_at(key, t,   k, v) {
  v = -1
  for (k = 1; k <= nh[key]; k++) if (hb[key, k] <= t) v = hv[key, k]
  return v
}
# True when raw was held at some moment of [t - 1500, t + 200]: a reply carries the value of when
# the simulator answered, a little before the host stamps it (a delayed reply by up to 0.8 s).
function right(key, t, raw,   k, to) {
  for (k = 1; k <= nh[key]; k++) {
    if (hv[key, k] != raw) continue
    to = (k < nh[key]) ? ha[key, k + 1] : 9e15
    if (hb[key, k] <= t + 200 && to >= t - 1500) return 1
  }
  return 0
}
function away(t,   i) {
  for (i = 1; i <= nw; i++) if (t >= wfrom[i] && t <= wto[i]) return 1
  return 0
}
function list(array,   k, s) {
  s = ""
  for (k in array) s = s (s == "" ? "" : ", ") k " " array[k]
  return s == "" ? "none" : s
}
FILENAME ~ /hold.tsv$/ { key = $3 ":" $4; n = ++nh[key]; hb[key, n] = $1; ha[key, n] = $2; hv[key, n] = $5; next }
FILENAME ~ /windows.tsv$/ { nw++; wfrom[nw] = $1; wto[nw] = $2; next }
FILENAME ~ /sets.tsv$/ { sets++; sent[$2] = $1; kind[$3]++; if ($4 != 0) refused++; next }
FILENAME ~ /final.tsv$/ { final[$1 ":" $2] = $3; next }
$1 == "write" {
  if ($3 != 1 || $4 != "S05") next
  if ($5 in taken) { taken_twice++; next }
  taken[$5] = 1; ntaken++; ended[$5] = $2
  if ($7 ~ /the run ended first/) { at_stop++; stopped[$5] = 1; if ($2 - sent[$5] > waited) waited = $2 - sent[$5] }
  next
}
$1 == "result" {
  results++; kinds[$4]++
  if ($3 in answered) { answered_twice++; next }
  answered[$3] = 1
  if (($3 in sent) && !($3 in stopped)) print $2 - sent[$3] > latency_file
  next
}
$1 == "error" { errors++; error_kinds[$3]++; next }
$1 == "status" { statuses[$3]++; next }
$1 == "poll" || $1 == "mqtt" {
  src = $1; t = $2; key = $3 ":" $4; raw = $5 + 0
  if (src == "poll") { last[key] = raw; if ($6 != 1 && $6 != 100) next }
  else if ($6 != "good") { stale++; next }
  if ($4 == "S05") {
    checked[src]++
    if (($3 == 1 && (raw in sent || raw == 0)) || ($3 != 1 && raw == 0)) next
    wrong[src]++; what = what " " src ":" key "=" raw
    next
  }
  if (!(key in nh)) next
  if ($4 == "E10") {
    altered[src]++
    if (right(key, t, raw)) next
    alter_wrong[src]++
    if (bits_apart(raw, held_at(key, t)) == 1) one_bit++
    next
  }
  checked[src]++
  if (right(key, t, raw)) next
  wrong[src]++; what = what " " src ":" key "=" raw " (held " held_at(key, t) ")"
}
function out(name, value) { printf "%s\t%s\n", name, value }
END {
  for (r in taken) {
    if (r in answered) continue
    if (r in stopped) lost_stop++
    else if (away(ended[r])) lost_away++
    else lost_up++
  }
  for (k in final) {
    nfinal++
    if ((k in last) && last[k] == final[k]) same++
    else differ = differ " " k "=" final[k] " (shown " ((k in last) ? last[k] : "none") ")"
  }
  out("sets", sets + 0); out("singles", kind["single"] + 0); out("bursts", kind["burst"] + 0)
  out("refused", refused + 0); out("taken", ntaken + 0); out("taken_twice", taken_twice + 0)
  out("at_stop", at_stop + 0); out("waited", sprintf("%.0f", waited / 1000))
  out("lost_stop", lost_stop + 0); out("lost_away", lost_away + 0); out("lost_up", lost_up + 0)
  out("results", results + 0); out("answered_twice", answered_twice + 0)
  out("checked_poll", checked["poll"] + 0); out("checked_mqtt", checked["mqtt"] + 0)
  out("wrong_poll", wrong["poll"] + 0); out("wrong_mqtt", wrong["mqtt"] + 0); out("stale", stale + 0)
  out("altered_poll", altered["poll"] + 0); out("altered_mqtt", altered["mqtt"] + 0)
  out("alter_wrong_poll", alter_wrong["poll"] + 0); out("alter_wrong_mqtt", alter_wrong["mqtt"] + 0)
  out("one_bit", one_bit + 0); out("same", same + 0); out("nfinal", nfinal + 0); out("errors", errors + 0)
  out("result_kinds", list(kinds)); out("error_kinds", list(error_kinds)); out("statuses", list(statuses))
  out("wrong", wrong["poll"] + wrong["mqtt"]); out("checked", checked["poll"] + checked["mqtt"])
  out("missing", lost_stop + lost_away + lost_up); out("burst_count", int(kind["burst"] / burst_size))
  out("wrong_what", substr(what, 2, 400)); out("final_differ", substr(differ, 2, 400))
}
EOF
: >"$work/latency.txt"
figures=$(awk -F'\t' -v latency_file="$work/latency.txt" -v burst_size="$burst_size" -f "$work/check.awk" "$work/hold.tsv" \
  "$work/windows.tsv" "$work/sets.tsv" "$work/final.tsv" "$work/records.tsv" "$work/watch.tsv")
declare -A f=()  # the figures, by name
while IFS=$'\t' read -r name value; do f[$name]=$value; done <<<"$figures"

latency=$(sort -n "$work/latency.txt" | awk '{ v[NR] = $1 } END {
  if (NR == 0) { print "none"; exit }
  p = int(NR * 0.99); if (p < 1) p = 1
  printf "median %.2f s, 99th percentile %.1f s, longest %.1f s", v[int((NR + 1) / 2)] / 1000, v[p] / 1000, v[NR] / 1000 }')
memory=$(awk -F'\t' 'NR == 1 { first = $2 } { last = $2; if ($2 > max) max = $2 }
  END { printf "%d kB at the start, %d kB at the end (%+d kB), at most %d kB", first, last, last - first, max }' \
  "$work/memory.tsv")
# Growth over the second half, per hour: a leak shows there, the start-up does not (a run of
# 10 min at least; shorter ones have too few samples).
growth=$(awk -F'\t' '{ t[NR] = $1; v[NR] = $2 } END {
  h = int((NR + 1) / 2); if (t[NR] < 600 || t[NR] <= t[h]) exit
  printf "%+.0f", (v[NR] - v[h]) / (t[NR] - t[h]) * 3600 }' "$work/memory.tsv")

if [[ -n $summary ]]; then
  requests=$(jq -r '"\(.requests) in \(.elapsed_s | floor) s (\(.requests_per_s * 10 | round / 10)/s): good \(.good), repeated \(.repeated), given up \(.given_up) (refused \(.refused), timed out \(.timed_out));\n              port lost \(.port_lost), reopened \(.port_reopened); exit status \(.exit_code)"' <<<"$summary")
  per_station=$(jq -r '([.stations[] | "station \(.station) \(.requests) (good \(.good), timed out \(.timed_out))"] | join(", ")) + "; writes done \(.writes_done), failed \(.writes_failed)"' <<<"$summary")
else
  requests="no summary record from frenic-poll"
  per_station=$(tail -3 "$work/poll.err")
  findings+=("frenic-poll wrote no summary record")
fi

((f[wrong] > 0)) && findings+=("wrong values the driver should have caught: ${f[wrong_what]}")
((delivered != f[taken])) &&
  findings+=("the broker handed frenic-poll $delivered /set, its records end ${f[taken]} writes of them")
((f[lost_up] > 0)) &&
  findings+=("${f[lost_up]} /set ended in frenic-poll's records during the run got no /result, although the broker was there")
((f[lost_stop] > 0)) &&
  findings+=("${f[lost_stop]} of the ${f[at_stop]} /set ended at the stop got no /result: frenic-poll went off the broker before they were out")
((f[at_stop] > 0)) &&
  findings+=("${f[at_stop]} /set ended only at the stop (\"not confirmed: the run ended first\"), after waiting up to ${f[waited]} s")
((published != f[results])) && findings+=("frenic-poll published $published /result, the watcher received ${f[results]}")
((f[taken_twice] > 0)) && findings+=("${f[taken_twice]} /set values ended twice in frenic-poll's records")
((f[answered_twice] > 0)) && findings+=("${f[answered_twice]} /set got more than one /result")
((f[same] != f[nfinal] && !stopping)) && findings+=("the last value frenic-poll showed differs from the simulator's: ${f[final_differ]}")
if [[ -n $growth ]] && ((ran >= 1800 * 1000 && ${growth#+} > 1024)); then
  findings+=("frenic-poll's VmRSS grew by $growth kB/h over the second half of the run")
fi

if ((stopping)); then
  last_values="not compared: the run was cut short"
else
  last_values="the last value shown equals the simulator's for ${f[same]} of ${f[nfinal]} codes"
fi
times() { if (($1 == 1)); then echo "once"; else echo "$1 times"; fi; }
plural() { if (($1 == 1)); then echo "$1 $2"; else echo "$1 $2s"; fi; }
report=$(cat <<EOF
soak run $(date '+%F'): scripts/soak.sh $length_text ($((ran / 1000)) s)
  frenic-poll --mqtt on frenic-sim, stations 1 and 2, 19200 bit/s 8E1 paced, fault seed $seed:
  $(fold -s -w 92 <<<"${faults[*]}" | sed 's/ *$//; 2,$s/^/  /')
  the broker killed and started again $(times "$restarts") ($down s away), station 2 off for 20 s $(times "$offs")
requests      $requests
              $per_station
wrong values  ${f[wrong]} of ${f[checked]}: M09 F07 F08 (held in the simulator, new values every 30 s) and S05
              (against the values sent); ${f[checked_poll]} recorded by frenic-poll, ${f[checked_mqtt]} published (${f[stale]} stale apart)
  E10, alter  ${f[alter_wrong_poll]} wrong of ${f[altered_poll]} recorded, ${f[alter_wrong_mqtt]} of ${f[altered_mqtt]} published, ${f[one_bit]} one bit off the value held:
              a wrong value with a right check sum, which the driver cannot catch
  at the end  $last_values
/set          sent ${f[sets]} (${f[singles]} one a second, ${f[bursts]} in $(plural "${f[burst_count]}" burst) of $burst_size), ${f[refused]} not accepted (the broker away);
              accepted by the broker $accepted, handed to frenic-poll $delivered, ended in its records ${f[taken]}
/result       received ${f[results]} (${f[result_kinds]}); published $published (the broker's logs)
  missing     ${f[missing]}: ${f[lost_stop]} for writes ended at the stop, ${f[lost_away]} ended while the broker was away,
              ${f[lost_up]} while it was there
  at the stop ${f[at_stop]} /set ended only at the stop ("not confirmed: the run ended first")
  delay       /set to /result: $latency (writes ended at the stop left out)
/error        ${f[errors]} (${f[error_kinds]}); $prefix/status: ${f[statuses]}
VmRSS         $memory;
              VmHWM ${hwm_end:-?} kB${growth:+; second half ${growth} kB/h}
EOF
)
echo
echo "$report"
if ((${#findings[@]})); then
  echo "findings:"
  for finding in "${findings[@]}"; do echo "  - $finding"; done
  exit 1
fi
echo "findings: none"
exit 0
}
