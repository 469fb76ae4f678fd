#!/usr/bin/env bash
# What a start costs: `frenic-poll -1 M09` (start, read one code, stop: a script that reads a
# code from cron) beside the libmodbus client reading one register (bench/modbus_rtu_peer.c),
# each against its own server on a pseudo-terminal, as one table with the ratio of the two.
#
#   bench/start_cost.sh [BUILD_DIR]      (BUILD_DIR defaults to build)
#
# What it measures, per run of each program:
#   CPU          user + system time of the process alone, from the rusage wait4 gives for it
#                (bench/cpu_time.c), over START_COST_RUNS runs of each (default 200), the two
#                programs taking turns so that both see the same load; mean and median. The
#                ratio is of the medians: a machine's load moves single runs by tens of percent
#   instructions before the first request: callgrind, counted until the first call of the
#                driver's ComCommunication (frenic-poll) or of modbus_read_registers (the
#                client); and of the whole run
#   loader       of those, the instructions of the dynamic loader before main (callgrind's
#                inclusive count of _dl_start), and its own count of its start-up in cycles
#                (LD_DEBUG=statistics)
#   libraries    the shared objects the loader mapped in the run (LD_DEBUG=files), the driver
#                module and the libraries opened later included
# Beside them, the floor of a program built on Qt: one that links Qt Core and Qt Serial Port (of
# frenic-poll's Qt major), makes its QCoreApplication and ends, with the ratio of it to the
# libmodbus client: what any Qt host pays before it does anything.
#
# It installs valgrind and libmodbus-dev when they are missing (a benchmark-only need).
# Instruction counts hold still from run to run; CPU times move with the machine's load.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${START_COST_RUNS:-200}
poll=$build/frenic-poll
sim=$build/frenic-sim
for program in "$poll" "$sim"; do
  [[ -x $program ]] || { echo "start_cost: $program is not built (make build)" >&2; exit 2; }
done

"$root/scripts/ensure-packages.sh" valgrind libmodbus-dev

# shellcheck source=bench/scratch.sh
source "$root/bench/scratch.sh"
scratch_start start_cost # the servers in pids

peer=$work/modbus_rtu_peer
cpu_time=$work/cpu_time
# shellcheck disable=SC2046
cc -O2 -Wall -Wextra $(pkg-config --cflags libmodbus) "$root/bench/modbus_rtu_peer.c" -o "$peer" \
  $(pkg-config --libs libmodbus)
cc -O2 -Wall -Wextra "$root/bench/cpu_time.c" -o "$cpu_time"
qt_floor=$work/qt_floor
qt_major=$(LD_DEBUG="" ldd "$poll" | sed -n 's/.*libQt\([56]\)Core\.so.*/\1/p' | sort -u | tail -1)
cat >"$work/qt_floor.cpp" <<'PROGRAM'
#include <QtCore/QCoreApplication>
#include <QtSerialPort/QSerialPort>
int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  QSerialPort port;  // linked and used, as a host's line is
  return port.isOpen() ? 1 : 0;
}
PROGRAM
# shellcheck disable=SC2046
c++ -std=c++17 -O2 -fPIC "$work/qt_floor.cpp" -o "$qt_floor" \
  $(pkg-config --cflags --libs "Qt${qt_major}Core" "Qt${qt_major}SerialPort")

note() { echo "start_cost: $*" >&2; }

start_server sim "$sim"
ours=("$poll" -p "$line" -1 M09)
start_server modbus "$peer" server
theirs=("$peer" client "$line" --count 1 --pause-ms 0)

# Each program once first, so that a fault shows before the long loops.
"${ours[@]}" >"$work/ours.check" 2>&1 || { note "frenic-poll failed:"; cat "$work/ours.check" >&2; exit 1; }
"${theirs[@]}" >"$work/theirs.check" 2>&1 || { note "the libmodbus client failed:"; cat "$work/theirs.check" >&2; exit 1; }

# ---- CPU time, the two taking turns ------------------------------------------------------------
cpu_micros() { awk '{ split($1, user, "="); split($2, kernel, "="); print user[2] + kernel[2] }' "$1"; }
: >"$work/ours.cpu"
: >"$work/theirs.cpu"
: >"$work/floor.cpu"
for ((i = 0; i < runs; i++)); do
  "$cpu_time" "$work/run" "${ours[@]}" >/dev/null 2>&1 || { note "frenic-poll failed in run $i"; exit 1; }
  cpu_micros "$work/run" >>"$work/ours.cpu"
  "$cpu_time" "$work/run" "${theirs[@]}" >/dev/null 2>&1 || { note "the libmodbus client failed in run $i"; exit 1; }
  cpu_micros "$work/run" >>"$work/theirs.cpu"
  "$cpu_time" "$work/run" "$qt_floor" >/dev/null 2>&1 || { note "the Qt floor program failed in run $i"; exit 1; }
  cpu_micros "$work/run" >>"$work/floor.cpu"
done
mean_ms() { awk '{ sum += $1 } END { printf "%.2f", sum / NR / 1000 }' "$1"; }
median_ms() {
  sort -g "$1" | awk '{ value[NR] = $1 } END {
    printf "%.2f", (NR % 2 ? value[(NR + 1) / 2] : (value[NR / 2] + value[NR / 2 + 1]) / 2) / 1000 }'
}

# ---- instructions ------------------------------------------------------------------------------
# Sets `before`, `total` and `loader`: instructions until the first call of FUNCTION, of the whole
# run, and of the loader before main.
count_instructions() { # NAME FUNCTION COMMAND...
  local name=$1 function=$2
  shift 2
  QT_HASH_SEED=0 valgrind --tool=callgrind --dump-before="$function" \
    --callgrind-out-file="$work/$name.cg" "$@" >/dev/null 2>"$work/$name.cg.log"
  total=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/$name.cg.log" | tail -1)
  [[ -f $work/$name.cg.1 ]] || { note "$name: $function was never called"; exit 1; }
  before=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$work/$name.cg.1" | head -1)
  # The whole listing is read (no early exit), so that no writer is cut off mid-pipe.
  loader=$(callgrind_annotate --inclusive=yes "$work/$name.cg.1" 2>/dev/null \
    | awk '/rtld.c:_dl_start / && !found { gsub(",", "", $1); found = $1 } END { print found }')
}
count_instructions ours ComCommunication "${ours[@]}"
ours_before=$before ours_total=$total ours_loader=${loader:-0}
count_instructions theirs modbus_read_registers "${theirs[@]}"
theirs_before=$before theirs_total=$total theirs_loader=${loader:-0}
count_instructions floor exit "$qt_floor"
floor_before=$before floor_total=$total floor_loader=${loader:-0}

# ---- the loader's own figures ------------------------------------------------------------------
loader_cycles() { # COMMAND...
  LD_DEBUG=statistics "$@" 2>&1 >/dev/null \
    | awk '/total startup time in dynamic loader:/ && !found { found = $(NF - 1) } END { print found }'
}
libraries() { # COMMAND...
  LD_DEBUG=files "$@" 2>&1 >/dev/null | awk '/generating link map/ { n++ } END { print n + 0 }'
}
ours_cycles=$(loader_cycles "${ours[@]}")
theirs_cycles=$(loader_cycles "${theirs[@]}")
ours_libraries=$(libraries "${ours[@]}")
theirs_libraries=$(libraries "${theirs[@]}")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
millions() { awk -v n="$1" 'BEGIN { printf "%.2f M", n / 1e6 }'; }
ours_median=$(median_ms "$work/ours.cpu")
theirs_median=$(median_ms "$work/theirs.cpu")
floor_median=$(median_ms "$work/floor.cpu")
ours_mean=$(mean_ms "$work/ours.cpu")
theirs_mean=$(mean_ms "$work/theirs.cpu")
floor_mean=$(mean_ms "$work/floor.cpu")
floor_cycles=$(loader_cycles "$qt_floor")
floor_libraries=$(libraries "$qt_floor")

printf '\nOne request from a cold start: frenic-poll -1 M09 against frenic-sim, the libmodbus client\n'
printf 'reading one register against a libmodbus server, each on a pseudo-terminal (%d runs each);\n' "$runs"
printf 'the Qt floor: a program of Qt %s Core and Serial Port that makes its application and ends\n\n' "$qt_major"
row() { # LABEL OURS THEIRS FLOOR [RATIO_OURS RATIO_FLOOR]
  printf '%-40s %12s %12s %8s %12s %8s\n' "$1" "$2" "$3" "${5:-}" "$4" "${6:-}"
}
row "" "frenic-poll" "libmodbus" "Qt floor" "ratio" "ratio"
row "CPU ms a run, median" "$ours_median" "$theirs_median" "$floor_median" \
  "$(ratio "$ours_median" "$theirs_median")" "$(ratio "$floor_median" "$theirs_median")"
row "CPU ms a run, mean" "$ours_mean" "$theirs_mean" "$floor_mean" \
  "$(ratio "$ours_mean" "$theirs_mean")" "$(ratio "$floor_mean" "$theirs_mean")"
row "instructions before the first request" "$(millions "$ours_before")" \
  "$(millions "$theirs_before")" "$(millions "$floor_before")" \
  "$(ratio "$ours_before" "$theirs_before")" "$(ratio "$floor_before" "$theirs_before")"
row "  of them the loader's, before main" "$(millions "$ours_loader")" \
  "$(millions "$theirs_loader")" "$(millions "$floor_loader")" \
  "$(ratio "$ours_loader" "$theirs_loader")" "$(ratio "$floor_loader" "$theirs_loader")"
row "instructions of the whole run" "$(millions "$ours_total")" "$(millions "$theirs_total")" \
  "$(millions "$floor_total")" "$(ratio "$ours_total" "$theirs_total")" \
  "$(ratio "$floor_total" "$theirs_total")"
row "loader's start-up, cycles (LD_DEBUG)" "$ours_cycles" "$theirs_cycles" "$floor_cycles" \
  "$(ratio "$ours_cycles" "$theirs_cycles")" "$(ratio "$floor_cycles" "$theirs_cycles")"
row "shared objects loaded" "$ours_libraries" "$theirs_libraries" "$floor_libraries"
printf '\n(ratio: to the libmodbus client; the floor has no request, so its "before the first\n'
printf 'request" is its whole run up to exit)\n'
