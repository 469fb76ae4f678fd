#!/usr/bin/env bash
# A backup of one station's settings as a job of the running line, beside the same backup on a
# line of its own; and what the polling keeps meanwhile. On frenic-sim --pace (the bytes take the
# wire's time, as from a UART) at 19200 bit/s 8E1, 8 stations:
#
#   alone     frenic-poll -a 1 --backup FILE on a line of its own
#   in line   frenic-poll -a 1-8 --control SOCKET M09@0.5s F01..F10 (the settings in turn), with
#             --mqtt to a mosquitto started here on a free loopback port (stopped by its process
#             id); then frenic-poll --via SOCKET -a 1 --backup FILE; half-way through it a /set
#             of S05 at station 2 by mosquitto_rr, timed from its publish to its answer
#
#   bench/jobs_in_line.sh [BUILD_DIR]       (BUILD_DIR defaults to build)
#
# It prints one line:
#   jobs_in_line alone_ms=A in_line_ms=B ratio=R m09_worst_gap_ms=G set_answered_ms=S
#       files_equal=yes|no
# m09_worst_gap_ms: the longest time between two good reads of M09 at any station while the
# backup ran; set_answered_ms is "missing" without a broker or mosquitto_rr. files_equal: the two
# backups hold the same settings (their time stamps and ports apart).
# Variables: JOBS_BROKER (the mosquitto program), JOBS_KEEP=1 (keep the scratch folder).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
poll=$build/frenic-poll
sim=$build/frenic-sim
for program in "$poll" "$sim"; do
  [[ -x $program ]] || { echo "jobs_in_line: $program is not built" >&2; exit 2; }
done
baud=19200
codes=(M09@0.5s F01 F02 F03 F04 F05 F06 F07 F08 F09 F10)

# shellcheck source=bench/scratch.sh
source "$root/bench/scratch.sh"
scratch_start jobs_in_line "${JOBS_KEEP:-0}" # the broker, the simulators and the poller in pids
note() { echo "jobs_in_line: $*" >&2; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# ---- a line of its own ----------------------------------------------------------------------
start_server alone "$sim" --pace -b "$baud" -a 1-8
started=$(now_ms)
"$poll" -p "$line" -b "$baud" -a 1 --backup "$work/alone.json" >"$work/alone.out" 2>"$work/alone.err" ||
  { note "the backup on a line of its own failed: $(tail -1 "$work/alone.err")"; exit 2; }
alone_ms=$(($(now_ms) - started))
stop_pid "$server_pid"

# ---- the running line -----------------------------------------------------------------------
start_server running "$sim" --pace -b "$baud" -a 1-8
mqtt=()
rr=$(command -v mosquitto_rr || true)
broker=${JOBS_BROKER:-$(command -v mosquitto || echo /usr/sbin/mosquitto)}
if [[ -x $broker && -n $rr ]] && "$poll" --help >"$work/help" 2>&1 && grep -q -- '--mqtt ' "$work/help"; then
  # shellcheck source=scripts/local-broker.sh
  source "$root/scripts/local-broker.sh"
  if start_local_broker "$broker" "$work" 18960; then
    pids+=("$broker_pid")
    mqtt=(--mqtt "mqtt://127.0.0.1:$broker_port" --mqtt-prefix bench --mqtt-allow-write S05)
  else
    pids+=("$broker_pid")
    note "the broker did not start: $(head -1 "$work/broker.log")"
  fi
fi
"$poll" -p "$line" -b "$baud" -a 1-8 --control "$work/control" -f json --log every \
  "${mqtt[@]}" "${codes[@]}" >"$work/line.json" 2>"$work/line.err" &
poll_pid=$!
pids+=("$poll_pid")
for ((i = 0; i < 100; i++)); do
  [[ -S $work/control ]] && break
  sleep 0.05
done
[[ -S $work/control ]] || { note "no control socket: $(tail -1 "$work/line.err")"; exit 2; }
sleep 3 # the polling under way, the gateway connected

backup_from=$(date -u +%Y-%m-%dT%H:%M:%S.%3NZ)
started=$(now_ms)
"$poll" --via "$work/control" -a 1 --backup "$work/in-line.json" >"$work/in-line.out" \
  2>"$work/in-line.err" &
via_pid=$!
set_ms=missing
if ((${#mqtt[@]} > 0)); then
  sleep $((alone_ms / 2000 + 1))
  asked=$(now_ms)
  if "$rr" -h 127.0.0.1 -p "$broker_port" -t bench/2/S05/set -e bench/2/S05/result \
    -m '{"value":12.5,"id":"jobs-bench"}' -W 10 >"$work/set.out" 2>&1; then
    set_ms=$(($(now_ms) - asked))
  else
    note "the /set was not answered: $(head -1 "$work/set.out")"
  fi
fi
wait "$via_pid" || { note "the backup through the socket failed: $(tail -1 "$work/in-line.err")"; exit 2; }
in_line_ms=$(($(now_ms) - started))
backup_to=$(date -u +%Y-%m-%dT%H:%M:%S.%3NZ)
kill -TERM "$poll_pid"
wait "$poll_pid" || true

# The same settings: the files but for their time stamps and the port's path.
same() { grep -v -e '"written"' -e '"port"' "$1"; }
files_equal=no
cmp -s <(same "$work/alone.json") <(same "$work/in-line.json") && files_equal=yes

gap=$(python3 - "$work/line.json" "$backup_from" "$backup_to" <<'EOF'
import json, sys
from datetime import datetime
path, start, end = sys.argv[1:4]
def at(text):
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").timestamp()
start, end = at(start), at(end)
last, worst = {}, 0.0
for line in open(path):
    record = json.loads(line)
    if record.get("event") != "value" or record.get("code") != "M09":
        continue
    when = at(record["time"])
    station = record["station"]
    if station in last and start <= when and last[station] <= end:
        worst = max(worst, when - last[station])
    last[station] = when
print(round(worst * 1000))
EOF
)
ratio=$(awk -v a="$alone_ms" -v b="$in_line_ms" 'BEGIN { printf "%.2f", b / a }')
echo "jobs_in_line alone_ms=$alone_ms in_line_ms=$in_line_ms ratio=$ratio m09_worst_gap_ms=$gap" \
  "set_answered_ms=$set_ms files_equal=$files_equal"
