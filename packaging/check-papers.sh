#!/usr/bin/env bash
# Checks the man pages and bash completions of frenic-poll and frenic-sim, as the build makes them
# or as the tools package holds them:
#
#   packaging/check-papers.sh SHARE BIN
#
# SHARE holds man/man1/PROGRAM.1.gz and bash-completion/completions/PROGRAM (the build's
# papers/share, or usr/share of the unpacked package); BIN holds the programs, whose --help they
# are made from. Each page must render at 80 columns without a warning, have its sections and name
# every long option of --help; each completion must offer every long option, a serial device
# after -p/--port (frenic-sim: -D/--device), files after an option that takes a PATH or FILE, and
# nothing after one that takes a value of its own. Exit 0 when all holds, 1 with each fault
# named, 77 (skipped) without man (the man-db package).
set -euo pipefail

share=${1:?usage: check-papers.sh SHARE BIN}
bin=${2:?usage: check-papers.sh SHARE BIN}
if ! command -v man >/dev/null 2>&1; then
  echo "check-papers: no man here (install man-db): skipped"
  exit 77
fi

faults=0
fault() {
  echo "check-papers: $*" >&2
  faults=$((faults + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/backup.json"

# What the completion offers for the words of a command line, the last being the one under the
# cursor (COMP_WORDS as bash gives them: "--port=/dev/tt" is "--port" "=" "/dev/tt"); one a line.
offers() {
  local completion=$1
  shift
  bash -c 'source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
    function=_${COMP_WORDS[0]//-/_}; "$function"
    ((${#COMPREPLY[@]} == 0)) || printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@"
}

# The offer for the words includes `want`.
expect_offer() {
  local completion=$1 want=$2
  shift 2
  grep -qxF -- "$want" <<<"$(offers "$completion" "$@")" \
    || fault "completing '$*' does not offer $want (offers: $(offers "$completion" "$@" | head -n 5 | tr '\n' ' '))"
}

# Nothing is offered for the words.
expect_nothing() {
  local completion=$1
  shift
  local offered
  offered=$(offers "$completion" "$@")
  [[ -z $offered ]] || fault "completing '$*' offers $(head -n 3 <<<"$offered" | tr '\n' ' ')"
}

# Every offer for the words names a device.
expect_devices_only() {
  local completion=$1
  shift
  local offer
  while IFS= read -r offer; do
    [[ -z $offer || $offer == /dev/* ]] || fault "completing '$*' offers $offer, not a device"
  done <<<"$(offers "$completion" "$@")"
}

for program in frenic-poll frenic-sim; do
  page=$share/man/man1/$program.1.gz
  completion=$share/bash-completion/completions/$program
  [[ -x $bin/$program ]] || { fault "no $bin/$program"; continue; }
  [[ -f $page ]] || { fault "no man page $page"; continue; }
  [[ -f $completion ]] || { fault "no completion $completion"; continue; }

  gzip -t "$page" || fault "$page is not a whole gzip file"
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fault "man -l $page failed"
  [[ -z $warnings ]] || fault "$page renders with warnings: $warnings"
  text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fault "$page has no $section section"
  done
  grep -qE "^ +$program +- " <<<"$text" || fault "$page: NAME is not \"$program - ...\""
  wide=$(awk 'length > 80' <<<"$text")
  [[ -z $wide ]] || fault "$page has lines wider than 80 columns: $wide"

  bash -n "$completion" || fault "$completion is not valid bash"
  # The long options of --help: the first on each option line.
  mapfile -t options < <("$bin/$program" --help | grep -oE '^ +(-[A-Za-z0-9], )?--[a-z0-9][a-z0-9-]*' \
    | grep -oE -- '--[a-z0-9][a-z0-9-]*$')
  ((${#options[@]} > 5)) || fault "$program --help lists only ${#options[@]} long options"
  offered=$(offers "$completion" "$program" --)
  for option in "${options[@]}"; do
    grep -qE -- "(^|[^a-z0-9-])$option([^a-z0-9-]|$)" <<<"$text" || fault "$page does not name $option"
    grep -qxF -- "$option" <<<"$offered" || fault "$completion does not offer $option"
  done
done

poll=$share/bash-completion/completions/frenic-poll
sim=$share/bash-completion/completions/frenic-sim
if [[ -f $poll && -f $sim ]]; then
  expect_offer "$poll" --format frenic-poll --for
  expect_offer "$poll" -1 frenic-poll -
  # A serial device after -p/--port, given apart, after '=' and as the first argument.
  expect_offer "$poll" /dev/tty frenic-poll -p /dev/tt
  expect_offer "$poll" /dev/tty frenic-poll --port = /dev/tt
  expect_offer "$poll" /dev/tty frenic-poll /dev/tt
  expect_devices_only "$poll" frenic-poll -p ""
  expect_devices_only "$poll" frenic-poll --port =
  # Files after an option that takes one; nothing after a value of its own.
  expect_offer "$poll" "$scratch/backup.json" frenic-poll --backup "$scratch/ba"
  expect_offer "$poll" "$scratch/backup.json" frenic-poll --restore = "$scratch/ba"
  expect_nothing "$poll" frenic-poll -b ""
  expect_nothing "$poll" frenic-poll --format ""
  expect_nothing "$poll" frenic-poll -p /dev/ttyUSB0 M0

  expect_offer "$sim" --device frenic-sim --dev
  expect_offer "$sim" /dev/tty frenic-sim -D /dev/tt
  expect_offer "$sim" "$scratch/backup.json" frenic-sim --link "$scratch/ba"
  # --trace takes a file only as --trace=PATH; the word after a bare --trace is not its.
  expect_offer "$sim" "$scratch/backup.json" frenic-sim --trace = "$scratch/ba"
  expect_nothing "$sim" frenic-sim --trace "$scratch/ba"
fi

if ((faults > 0)); then
  echo "check-papers: $faults faults" >&2
  exit 1
fi
echo "check-papers: the man pages and completions of frenic-poll and frenic-sim hold"
