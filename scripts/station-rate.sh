#!/usr/bin/env bash
# How much of their rate stations 1 and 2 keep when a third station on the line is switched off:
# two paced simulated lines at 19200 bit/s 8E1, one with stations 1 and 2, one with 1, 2 and 12
# where 12 is off from the start; frenic-poll polls each for DURATION seconds (default 42), and
# the replies of stations 1 and 2 are counted in each simulator's trace from 10 s to 40 s.
#
#   scripts/station-rate.sh [BUILD_DIR] [DURATION]
set -euo pipefail
build=${1:-build}
duration=${2:-42}
# shellcheck source=scripts/paced-lines.sh
source "$(dirname "$0")/paced-lines.sh"
start_line alone 1,2
start_line shared 1,2,12 "station 12 off"
wait_for_lines alone shared

"$build/frenic-poll" -p "$work/alone" -a 1,2 -b 19200 --duration "$duration" -f json M09 M11 \
  >"$work/alone.json" 2>/dev/null &
alone=$!
"$build/frenic-poll" -p "$work/shared" -a 1,2,12 -b 19200 --duration "$duration" -f json M09 M11 \
  >"$work/shared.json" 2>/dev/null &
shared=$!
wait "$alone" || true
wait "$shared" || true

# Replies ("<-") of stations 01 and 02 (ASCII digits at bytes 1 and 2) from 10 s to 40 s after
# the trace's first line.
count() {
  awk '
    function seconds(clock,   p) { split(clock, p, ":"); return p[1] * 3600 + p[2] * 60 + p[3] }
    $2 != "<-" { next }
    { t = seconds($1); if (first == "") first = t; t -= first
      if (t < 10 || t >= 40) next
      if ($4 == "30" && ($5 == "31" || $5 == "32")) n++ }
    END { print n + 0 }' "$1"
}
a=$(count "$work/alone.trace")
s=$(count "$work/shared.trace")
awk -v a="$a" -v s="$s" 'BEGIN {
  printf "replies of stations 1 and 2 from 10 s to 40 s: %d alone, %d beside a station that is off\n", a, s
  printf "rate kept: %.3f\n", (a > 0 ? s / a : 0) }'
