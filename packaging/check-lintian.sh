#!/usr/bin/env bash
# Lintian over the Debian packages, -dbgsym ones too, against packaging/lintian-expected.txt:
#
#   packaging/check-lintian.sh PACKAGE_FILE...
#
# Fails (exit 1) on any error (E:), on a warning (W:) whose tag the list does not give a reason
# for, and on a tag of the list that no package is warned of any more. Exit 0 when the packages
# are as the list says.
set -euo pipefail
(($# > 0)) || { echo "usage: check-lintian.sh PACKAGE_FILE..." >&2; exit 2; }
expected_file=$(dirname "${BASH_SOURCE[0]}")/lintian-expected.txt
command -v lintian >/dev/null 2>&1 \
  || { echo "check-lintian: no lintian here (apt-get install lintian)" >&2; exit 1; }

declare -A reason=()
while IFS= read -r line || [[ -n $line ]]; do
  [[ -z ${line//[[:space:]]/} || $line == \#* ]] && continue
  tag=${line%%[[:space:]]*}
  why=${line#"$tag"}
  why=${why#"${why%%[![:space:]]*}"}
  [[ -n $why ]] || { echo "check-lintian: $expected_file: $tag has no reason" >&2; exit 1; }
  reason[$tag]=$why
done <"$expected_file"

output=$(lintian --fail-on none --tag-display-limit 0 "$@" 2>&1) || {
  printf '%s\n' "$output"
  echo "check-lintian: lintian itself failed" >&2
  exit 1
}
printf '%s\n' "$output" | grep -E '^[A-Z]: ' || true

faults=0
declare -A seen=()
while IFS= read -r line; do
  [[ $line =~ ^([EW]):\ ([^ :]+):\ ([^ ]+) ]] || continue
  level=${BASH_REMATCH[1]} package=${BASH_REMATCH[2]} tag=${BASH_REMATCH[3]}
  if [[ $level == E ]]; then
    echo "check-lintian: error: $package: $tag" >&2
    faults=$((faults + 1))
  elif [[ -z ${reason[$tag]:-} ]]; then
    echo "check-lintian: warning not in $expected_file: $package: $tag" >&2
    faults=$((faults + 1))
  else
    seen[$tag]=1
  fi
done <<<"$output"
for tag in "${!reason[@]}"; do
  [[ -n ${seen[$tag]:-} ]] \
    || { echo "check-lintian: $expected_file lists $tag, which lintian no longer gives" >&2; faults=$((faults + 1)); }
done

if ((faults > 0)); then
  echo "check-lintian: $faults faults" >&2
  exit 1
fi
echo "check-lintian: $# packages: no error, and only the warnings $expected_file gives reasons for"
