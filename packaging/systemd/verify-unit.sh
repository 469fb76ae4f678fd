#!/usr/bin/env bash
# systemd-analyze verify of frenic-poll@.service, as an instance, with the program the build
# made in place of /usr/bin/frenic-poll: passes only with no word from systemd at all. Then its
# security review, offline: the overall exposure must stay at most 1.6 ("OK"), what it is on
# Debian 12's systemd, so that a setting that loosens the sandbox fails here (ProtectHome,
# PrivateTmp and UMask dropped together make it 2.0, still "OK").
#   packaging/systemd/verify-unit.sh UNIT_FILE FRENIC_POLL
set -euo pipefail
unit=$1
program=$2
most_exposure=16  # tenths, as systemd-analyze security --threshold takes it
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
sed "s|/usr/bin/frenic-poll|$program|g" "$unit" > "$dir/frenic-poll@.service"
said=$(systemd-analyze verify --man=no "$dir/frenic-poll@line1.service" 2>&1) || {
  printf '%s\n' "$said"
  exit 1
}
if [[ -n $said ]]; then
  printf 'systemd-analyze has something to say about the unit:\n%s\n' "$said"
  exit 1
fi
echo "frenic-poll@.service verifies"
review=$(systemd-analyze security --offline=yes --man=no --no-pager \
  --threshold="$most_exposure" "$dir/frenic-poll@line1.service" 2>&1) || {
  printf '%s\n' "$review"
  echo "frenic-poll@.service is more exposed than $((most_exposure / 10)).$((most_exposure % 10))"
  exit 1
}
grep -F 'Overall exposure level' <<<"$review"
