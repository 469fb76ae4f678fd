# shellcheck shell=bash disable=SC2034  # work and pids are for the sourcing script
# The scratch folder of a benchmark script and the processes it starts, sourced by the scripts:
#
#   source bench/scratch.sh
#   scratch_start NAME [KEEP]   makes $work (frenic-NAME.XXXXXX under $TMPDIR or /tmp) and, at
#                               the script's exit, stops each process in `pids` by its id and
#                               removes $work; KEEP "1" keeps it and says where
#   pids+=("$!")                a process to stop at the end
#   stop_pid PID                stops one now

stop_pid() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

scratch_cleanup() {
  local pid
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
  if [[ $scratch_keep == 1 ]]; then
    echo "$scratch_name: scratch files in $work" >&2
  else
    rm -rf "$work"
  fi
}

scratch_start() { # NAME [KEEP]
  scratch_name=$1
  scratch_keep=${2:-0}
  work=$(mktemp -d "${TMPDIR:-/tmp}/frenic-$1.XXXXXX")
  pids=()
  trap scratch_cleanup EXIT
}

# Starts a server (frenic-sim, a peer, the relay) in the background, its output in
# $work/NAME.out, and sets `line` to the pseudo-terminal it prints ("frenic-sim: line /dev/pts/5
# ..." or "line /dev/pts/5"), and `server_pid`; exits the script when none comes within 5 s.
start_server() { # NAME COMMAND...
  local name=$1 tries=0
  shift
  "$@" </dev/null >"$work/$name.out" 2>&1 &
  server_pid=$!
  pids+=("$server_pid")
  line=
  while [[ -z $line && $tries -lt 100 ]]; do
    sleep 0.05
    line=$(sed -n 's/^\(frenic-sim: \)\{0,1\}line \(\/dev\/[^ ]*\).*/\2/p' "$work/$name.out" | head -1)
    tries=$((tries + 1))
  done
  [[ -n $line ]] || { echo "$scratch_name: $name did not start:" >&2; cat "$work/$name.out" >&2; exit 1; }
}
