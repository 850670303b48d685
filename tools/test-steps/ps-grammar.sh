#!/usr/bin/env bash
# No PowerShell runs here, so the removal script is parsed with a PowerShell grammar instead: the
# exact file `launcher_uninstall` writes and names to PowerShell, taken from the command's own
# test, must parse without a syntax error or a missing part.
set -euo pipefail
cd "$(dirname "$0")/../.."

(cd tools/ps-grammar && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The checker must be able to fail: a script cut off inside an expression is refused, by the
# grammar rather than by a checker that can't start.
broken=$work/broken.ps1
printf 'param($A)\nWrite-Output (1 +\n' >"$broken"
if node tools/ps-grammar/check.mjs "$broken" 2>"$work/broken.log" ||
  ! grep -q 'the PowerShell grammar refused the script' "$work/broken.log"; then
  cat "$work/broken.log" >&2
  echo "ps-grammar: the checker didn't refuse a broken script" >&2
  exit 1
fi

# The main dev build comes after these steps; this builds only the one test program in it.
cmake --preset dev >/dev/null
cmake --build --preset dev --target unit_removal_test

script=$work/zorla-launcher-uninstall.ps1
ZORLA_KEEP_UNINSTALL_SCRIPT=$script build/dev/tests/unit/commands/unit_removal_test \
  --gtest_filter='RemovalTest.*' --gtest_brief=1
if [ ! -s "$script" ]; then
  echo "ps-grammar: the removal test left no script to parse" >&2
  exit 1
fi
node tools/ps-grammar/check.mjs "$script"
