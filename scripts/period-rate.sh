#!/usr/bin/env bash
# How often each station's M09 is read when it is given a period of its own, and how often the
# settings read in turn beside it still are: two paced simulated lines at 19200 bit/s 8E1, each
# with stations 1 to 8; frenic-poll polls one with M09@PERIOD and the settings, the other with
# the same codes all in turn (as before periods), for DURATION seconds (default 36). From each
# simulator's trace, from 3 s to 33 s after its first reply: the longest time between two
# replies of M09 of a station (the worst station's), and the fewest replies of a setting at a
# station.
#
#   scripts/period-rate.sh [BUILD_DIR] [DURATION] [PERIOD]
set -euo pipefail
build=${1:-build}
duration=${2:-36}
period=${3:-0.5s}
settings=(F00 F01 F02 F03 F04 F05 F07 F08 F09 E01)
# shellcheck source=scripts/paced-lines.sh
source "$(dirname "$0")/paced-lines.sh"
start_line periodic 1:8
start_line inturn 1:8
wait_for_lines periodic inturn

"$build/frenic-poll" -p "$work/periodic" -a 1:8 -b 19200 --duration "$duration" -f json \
  "M09@$period" "${settings[@]}" >"$work/periodic.json" 2>"$work/periodic.err" &
periodic=$!
"$build/frenic-poll" -p "$work/inturn" -a 1:8 -b 19200 --duration "$duration" -f json \
  M09 "${settings[@]}" >"$work/inturn.json" 2>/dev/null &
inturn=$!
wait "$periodic" || true
wait "$inturn" || true

# "<longest M09 gap in s> <fewest replies of a setting at a station> <M09 replies>" from the
# decoded replies ("| st 03 ACK R M09 ...") between 3 s and 33 s after the trace's first line.
measure() {
  awk '
    function seconds(clock,   p) { split(clock, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
    $2 != "<-" { next }
    { t = seconds($1); if (first == "") first = t; t -= first
      if (t < 3 || t >= 33) next
      if (!match($0, /\| st [0-9]+ ACK R [A-Za-z][0-9][0-9] /)) next
      split(substr($0, RSTART, RLENGTH), f, " ")
      station = f[3] + 0; code = f[6]
      if (code == "M09") {
        m09++
        if (station in last) { gap = t - last[station]; if (gap > worst) worst = gap }
        last[station] = t
      } else {
        n[station " " code]++
      }
    }
    END {
      fewest = -1
      split("F00 F01 F02 F03 F04 F05 F07 F08 F09 E01", codes, " ")
      for (s = 1; s <= 8; s++) for (c in codes) {
        k = n[s " " codes[c]] + 0; if (fewest < 0 || k < fewest) fewest = k }
      printf "%.3f %d %d\n", worst, fewest, m09 }' "$1"
}
read -r pw pf pm < <(measure "$work/periodic.trace")
read -r iw if_ im < <(measure "$work/inturn.trace")
echo "8 stations, 19200 bit/s 8E1 paced, replies counted from 3 s to 33 s:"
printf "  M09@%s and 10 settings: longest between two M09 of a station %.3f s (%d M09 replies);" \
  "$period" "$pw" "$pm"
printf " fewest reads of a setting at a station %d\n" "$pf"
printf "  all 11 in turn:        longest between two M09 of a station %.3f s (%d M09 replies);" \
  "$iw" "$im"
printf " fewest reads of a setting at a station %d\n" "$if_"
grep -h "periods\|worst age" "$work/periodic.err" 2>/dev/null | sed 's/^/  frenic-poll: /' || true
