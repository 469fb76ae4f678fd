# shellcheck shell=bash disable=SC2154  # build and duration are the sourcing script's
# The simulated lines of scripts/period-rate.sh and scripts/station-rate.sh, sourced by them:
# each line a paced frenic-sim at 19200 bit/s 8E1 on a link in a scratch folder, tracing what it
# hears and says, kept up for the run plus 10 s and stopped with the script.
#
#   build=BUILD_DIR duration=SECONDS; source scripts/paced-lines.sh
#   start_line NAME STATIONS [CONTROL_COMMAND]   the link is $work/NAME, the trace $work/NAME.trace
#   wait_for_lines NAME...                       until every link is there (at most 5 s)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start_line() { # NAME STATIONS [CONTROL_COMMAND]
  local name=$1 stations=$2 command=${3:-}
  { [[ -n $command ]] && echo "$command"; sleep $((duration + 10)); } |
    "$build/frenic-sim" -a "$stations" -b 19200 --pace --link "$work/$name" \
      --trace="$work/$name.trace" >/dev/null 2>&1 &
  pids+=($!)
}

wait_for_lines() { # NAME...
  local name ready
  for _ in $(seq 50); do
    ready=1
    for name in "$@"; do [[ -e $work/$name ]] || ready=0; done
    ((ready)) && return 0
    sleep 0.1
  done
}
