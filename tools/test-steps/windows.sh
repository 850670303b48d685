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
# Wine names host files in the locale's character set: the tests' non-ASCII folders need UTF-8.
export LC_ALL=C.UTF-8
rm -rf "$WINEPREFIX"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

# One server for the whole run, so the tests don't each wait for one to start; it needs the
# prefix folder to exist, and the first start fills it (about 10 s).
mkdir -p "$WINEPREFIX"
"$wineserver" -p
server=""
trap '"$wineserver" -k || true; [[ -z $server ]] || kill "$server" 2>/dev/null || true' EXIT
# Fill the prefix before the tests start, all at once, so none of them meets a half-made one.
"$wine" wineboot -i >/dev/null 2>&1
# A crashing child must end with its exception code, so the debugger that would otherwise catch
# it is switched off.
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
  /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1

# The self-update tests' https server on the host, this script's own child for the whole run; it
# writes its port once it has answered a real request.
tests=build/windows/tests/windows
rm -f "$tests/update_server/port" "$tests/update_server/server.log"
bash tests/windows/tls_server.sh "$PWD/$tests/update_server" "$PWD/$tests/update_tls.pem" \
  "$PWD/$tests/update_tls.key" &
server=$!
for _ in $(seq 1 120); do
  [[ -s $tests/update_server/port ]] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.25
done

if ! ctest --preset windows; then
  echo "== the https server's log"
  tail -n 40 "$tests/update_server/server.log" 2>/dev/null || true
  exit 1
fi
