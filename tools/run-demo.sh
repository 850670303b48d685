#!/usr/bin/env bash
# Builds what the demo runs (no test program), starts the loopback release server and runs the
# launcher against it. With no display, the launcher runs under Xvfb and a screenshot of its
# window is written instead.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset demo >/dev/null
cmake --build --preset demo --target demo_run
bin=$PWD/build/demo/bin

# The server says when it listens; if it ends first (its port is taken, say), its own message
# has said why and the launcher is not started.
log=$(mktemp)
"$bin/run-release-server" >"$log" &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true; rm -f "$log"' EXIT
for ((i = 0; i < 100; i++)); do
  grep -q "listening" "$log" && break
  if ! kill -0 "$server" 2>/dev/null; then
    status=0
    wait "$server" || status=$?
    exit $((status == 0 ? 1 : status))
  fi
  sleep 0.1
done
if ! grep -q "listening" "$log"; then
  echo "The demo's release server did not start listening within 10 s." >&2
  exit 1
fi
cat "$log"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/zorla-launcher"
else
  shot=$PWD/build/demo/screenshot.png
  echo "No display: running the launcher under Xvfb for a few seconds."
  xvfb-run -a -s "-screen 0 1280x800x24" sh -c '
    openbox --sm-disable >/dev/null 2>&1 &
    "$1" & launcher=$!
    sleep 8
    import -window root "$2"
    kill $launcher' sh "$bin/zorla-launcher" "$shot"
  echo "Screenshot of the launcher: $shot"
fi
