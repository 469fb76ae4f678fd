#!/usr/bin/env bash
# Installs the Debian 12 packages this project builds with, but only those that are missing.
#
#   scripts/ensure-packages.sh            the default set (Qt 6 build, tests, benchmarks, MQTT)
#   scripts/ensure-packages.sh --qt5      also the Qt 5 packages (for the FRENIC_QT5=ON build)
#   scripts/ensure-packages.sh --check    only tell what is missing; exit 1 if anything is
#   scripts/ensure-packages.sh PKG...     also these extra packages
#
# When everything is present it prints nothing and returns at once. Otherwise it runs
# `apt-get update` once, installs the missing packages without recommends and prints one line
# per package it installs. As a normal user it goes through sudo.
set -euo pipefail

default_packages=(
  cmake
  make
  g++
  binutils
  pkg-config
  qt6-base-dev
  qt6-serialport-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  valgrind
  libmosquitto-dev
  libtomlplusplus-dev
  libsystemd-dev
  prometheus-cpp-dev
  prometheus
  mosquitto
  mosquitto-clients
  openssl
)
qt5_packages=(
  qtbase5-dev
  libqt5serialport5-dev
)

usage() {
  sed -n '2,11s/^# \{0,1\}//p' "$0"
}

with_qt5=0
check_only=0
extra_packages=()
while (($#)); do
  case "$1" in
    --qt5) with_qt5=1 ;;
    --check) check_only=1 ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "ensure-packages: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) extra_packages+=("$1") ;;
  esac
  shift
done

wanted=("${default_packages[@]}")
((with_qt5)) && wanted+=("${qt5_packages[@]}")
((${#extra_packages[@]})) && wanted+=("${extra_packages[@]}")

is_installed() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || return 1
  [[ $status == *"install ok installed"* ]]
}

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "ensure-packages: dpkg-query not found; this script expects Debian 12 (or a derivative)." >&2
  echo "ensure-packages: install by hand: ${wanted[*]}" >&2
  exit 1
fi

missing=()
for pkg in "${wanted[@]}"; do
  is_installed "$pkg" || missing+=("$pkg")
done

((${#missing[@]} == 0)) && exit 0

if ((check_only)); then
  for pkg in "${missing[@]}"; do echo "missing: $pkg"; done
  exit 1
fi

as_root=()
if ((EUID != 0)); then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "ensure-packages: these packages are missing: ${missing[*]}" >&2
    echo "ensure-packages: installing them needs root, and sudo is not available." >&2
    echo "ensure-packages: run this script as root (e.g. 'su -c scripts/ensure-packages.sh'), or as root:" >&2
    echo "    apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
fi

apt() {
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"
}

echo "ensure-packages: updating the package lists (missing: ${missing[*]})"
if ! apt update -qq >/dev/null; then
  echo "ensure-packages: 'apt-get update' failed" >&2
  exit 1
fi
for pkg in "${missing[@]}"; do
  echo "ensure-packages: installing $pkg"
done
if ! apt install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; then
  echo "ensure-packages: 'apt-get install ${missing[*]}' failed; rerunning it with its output:" >&2
  apt install -y --no-install-recommends "${missing[@]}" >&2 || true
  exit 1
fi

still_missing=()
for pkg in "${missing[@]}"; do
  is_installed "$pkg" || still_missing+=("$pkg")
done
if ((${#still_missing[@]})); then
  echo "ensure-packages: still not installed: ${still_missing[*]}" >&2
  exit 1
fi
