#!/usr/bin/env bash
# systemd-analyze verify of frenic-poll@.service, as an instance, with the program the build
# made in place of /usr/bin/frenic-poll: passes only with no word from systemd at all.
#   packaging/systemd/verify-unit.sh UNIT_FILE FRENIC_POLL
set -euo pipefail
unit=$1
program=$2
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
