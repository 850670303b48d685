#!/bin/sh
# Builds the release preset and runs the start-up benchmark in a virtual X server.
#   benchmarks/run.sh [rounds]
set -e
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target zorla-bench-launcher zorla-bench-minimal zorla-startup-bench
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
  tests/window/with_x.sh build/release/benchmarks/zorla-startup-bench "$@"
