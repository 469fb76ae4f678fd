#!/usr/bin/env bash
# Checks, from the unit file itself, where frenic-poll@.service may write, and that every file a
# line's configuration has it write lies there:
#
#   packaging/systemd/check-unit-paths.sh UNIT_FILE CONFIG...
#
# The unit runs with ProtectSystem=strict: the whole tree is read-only but for the directories
# systemd makes for it, and /tmp is private (gone at each restart). So the unit must have
# StateDirectory=frenic/%i (kept: the audit file, backups) and RuntimeDirectory=frenic/%i (the
# run's sockets), neither open to other users, and no other writable path. Each key of a CONFIG
# that names a file frenic-poll writes (audit, backup), given or shown in a comment, must lie in
# one of them, in the directory of the file's own line where the file names it
# (/etc/frenic/LINE.toml): a line's service can write in its own directory only. At least one
# CONFIG shows an audit file there. Exit 0 when all holds, 1 with each fault named.
set -euo pipefail

unit=${1:?usage: check-unit-paths.sh UNIT_FILE CONFIG...}
shift

faults=0
fault() {
  echo "check-unit-paths: $*" >&2
  faults=$((faults + 1))
}

# The [Service] settings as systemd reads them: a list setting grows with each assignment and
# an empty one clears it; any other setting's last assignment counts.
declare -A setting=()
section=""
while IFS= read -r line || [[ -n $line ]]; do
  line=${line#"${line%%[![:space:]]*}"}
  [[ -z $line || $line == \#* || $line == \;* ]] && continue
  if [[ $line =~ ^\[(.*)\]$ ]]; then
    section=${BASH_REMATCH[1]}
    continue
  fi
  [[ $section == Service && $line == *=* ]] || continue
  key=${line%%=*}
  value=${line#*=}
  case $key in
    StateDirectory | RuntimeDirectory | CacheDirectory | LogsDirectory | ConfigurationDirectory | \
      ReadWritePaths | BindPaths)
      if [[ -z $value ]]; then
        setting[$key]=""
      else
        setting[$key]="${setting[$key]:-} $value"
      fi
      ;;
    *) setting[$key]=$value ;;
  esac
done <"$unit"

[[ ${setting[ProtectSystem]:-} == strict ]] \
  || fault "$unit: ProtectSystem is '${setting[ProtectSystem]:-}', not strict"
[[ ${setting[PrivateTmp]:-} == yes ]] || fault "$unit: no PrivateTmp=yes"

# The writable directories, each a pattern in which %i is one path segment (the line's name).
writable=()
for entry in ${setting[StateDirectory]:-}; do writable+=("/var/lib/$entry"); done
for entry in ${setting[RuntimeDirectory]:-}; do writable+=("/run/$entry"); done

grep -qxF /var/lib/frenic/%i < <(printf '%s\n' "${writable[@]}") \
  || fault "$unit: no StateDirectory=frenic/%i (the line's files kept across restarts)"
grep -qxF /run/frenic/%i < <(printf '%s\n' "${writable[@]}") \
  || fault "$unit: no RuntimeDirectory=frenic/%i (the line's sockets)"
for kind in StateDirectory RuntimeDirectory; do
  [[ -n ${setting[$kind]:-} ]] || continue
  mode=${setting[${kind}Mode]:-0755}
  [[ $mode =~ ^0?[0-7]{3}$ ]] || { fault "$unit: ${kind}Mode=$mode is not a mode"; continue; }
  ((8#$mode & 8#007)) && fault "$unit: ${kind}Mode=$mode lets every user into the line's files"
done
for key in ReadWritePaths BindPaths CacheDirectory LogsDirectory ConfigurationDirectory; do
  [[ -z ${setting[$key]:-} ]] || fault "$unit: $key=${setting[$key]# } is a writable path beside the line's two"
done

# The directory `path` lies in, of `patterns` with %i as the line `line` (or any one segment when
# the file names no line); empty when none.
directory_of() {
  local path=$1 line=$2 pattern regex
  for pattern in "${writable[@]}"; do
    regex=$(sed -e 's/[.[\*^$+?(){}|]/\\&/g' <<<"$pattern")
    regex=${regex//%i/$line}
    if [[ $path =~ ^$regex/[^/] ]]; then
      echo "$pattern"
      return
    fi
  done
}

shown_audit=0
for config in "$@"; do
  [[ -f $config ]] || { fault "no $config"; continue; }
  # The line the file is for, where it says so: /etc/frenic/LINE.toml.
  line=$(grep -oE '/etc/frenic/[A-Za-z0-9_.@-]+\.toml' "$config" | head -n 1 | sed -E 's|.*/||; s|\.toml$||') || true
  segment=${line:-[^/]+}
  while IFS= read -r found; do
    [[ -n $found ]] || continue
    key=$(sed -E 's/^[[:space:]#]*([a-z-]+).*/\1/' <<<"$found")
    path=$(sed -E 's/^[^"]*"([^"]*)".*/\1/' <<<"$found")
    where=$(directory_of "$path" "$segment")
    if [[ -z $where ]]; then
      if [[ $path == /tmp/* || $path == /var/tmp/* ]]; then
        fault "$config: $key = \"$path\": the service's $path is private, lost at each restart"
      elif [[ -n $line ]] && [[ -n $(directory_of "$path" '[^/]+') ]]; then
        fault "$config: $key = \"$path\": line $line's service writes only in its own directory"
      else
        fault "$config: $key = \"$path\" is read-only to the service (writable: ${writable[*]})"
      fi
      continue
    fi
    if [[ $key == audit && $where == /var/lib/* ]]; then
      shown_audit=1
    fi
    echo "-- $config: $key = \"$path\" in $where"
  done < <(grep -E '^[[:space:]]*#?[[:space:]]*(audit|backup)[[:space:]]*=[[:space:]]*"' "$config" || true)
done
((shown_audit || $# == 0)) || fault "no example shows an audit file in the line's state directory"

if ((faults > 0)); then
  echo "check-unit-paths: $faults faults" >&2
  exit 1
fi
echo "check-unit-paths: frenic-poll@.service writes in ${writable[*]} alone, and the files of $# configurations lie there"
