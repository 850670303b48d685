#!/usr/bin/env bash
# Sets up a Debian 12 machine and builds the launcher.
#   tools/dev.sh run    install what is missing, build the demo, run the launcher against it
#   tools/dev.sh test   install what is missing, build, run every test (the test steps, then
#                       dev, demo and asan)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

install_missing() {
  local wanted=() missing=()
  mapfile -t wanted < <(cat tools/deps/*.txt | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
  for pkg in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
}

case "${1:-}" in
  run)
    install_missing
    exec tools/run-demo.sh
    ;;
  test)
    install_missing
    # Extra steps of test areas that need more than CMake (page tests' packages, the Windows
    # cross build); each is a script of its own.
    for step in tools/test-steps/*.sh; do
      [ -e "$step" ] || continue
      echo "== $step"
      bash "$step"
    done
    build dev
    ctest --preset dev
    # The whole road in the demo launcher's window, against the loopback release server.
    build demo
    ctest --preset demo
    build asan
    ctest --preset asan
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
