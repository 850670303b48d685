#!/usr/bin/env bash
# Cross-builds the Win32 platform layer, the launcher's resource script and their tests with
# mingw-w64, and runs the tests under Wine without a display, in a fresh Wine prefix.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset windows >/dev/null
cmake --build --preset windows

# The same prefix the test preset names.
export WINEPREFIX=$PWD/build/windows/wineprefix
export WINEDEBUG=-all
rm -rf "$WINEPREFIX"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

# One server for the whole run, so the tests don't each wait for one to start; it needs the
# prefix folder to exist, and the first start fills it (about 10 s).
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$wineserver" -k || true' EXIT
# Fill the prefix before the tests start, all at once, so none of them meets a half-made one.
"$wine" wineboot -i >/dev/null 2>&1
# A crashing child must end with its exception code, so the debugger that would otherwise catch
# it is switched off.
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
  /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1

ctest --preset windows
