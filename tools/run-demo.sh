#!/usr/bin/env bash
# Builds the demo, starts the loopback release server and runs the launcher against it. With no
# display, the launcher runs under Xvfb and a screenshot of its window is written instead.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset demo >/dev/null
cmake --build --preset demo
bin=$PWD/build/demo/bin

"$bin/run-release-server" &
server=$!
trap 'kill $server 2>/dev/null || true; wait $server 2>/dev/null || true' EXIT
sleep 0.5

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
