#!/usr/bin/env bash
# Builds the fuzz preset and runs every fuzz target for a bounded time, starting from its
# committed seed inputs under tests/fuzz/corpus/<target>/. A crash, a leak, a sanitizer report or
# an input that runs too long fails the step; the input that did it is kept under
# build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

artifacts=$root/build/fuzz/artifacts
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

found=0
for fuzzer in "$root"/build/fuzz/fuzzers/*; do
  [ -x "$fuzzer" ] || continue
  found=1
  name=$(basename "$fuzzer")
  seeds=$root/tests/fuzz/corpus/$name
  mkdir -p "$work/$name"
  # New inputs go to the scratch folder; the committed seeds are only read.
  corpora=("$work/$name")
  if [ -d "$seeds" ]; then corpora+=("$seeds"); fi
  echo "== fuzz $name"
  "$fuzzer" -max_total_time=30 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "${corpora[@]}" \
    2>"$work/$name.log" || { tail -n 60 "$work/$name.log"; exit 1; }
  grep -E '^(stat::number_of_executed_units|Done)' "$work/$name.log" || true
done
[ "$found" -eq 1 ] || { echo "no fuzz targets were built" >&2; exit 1; }
