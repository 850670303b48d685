#!/usr/bin/env bash
# Drives the demo launcher the way a user would: install with the progress bar, open the app,
# uninstall it, see the launcher's own update offered; install again while the web process ends,
# and see the page that comes back follow the install; then the failure roads: the server gone,
# and a tampered installer; then the launcher's own update, which ends it, and its removal from
# the gear menu in a second run. Each stage checks the native effects and what the window shows.
#
#   whole_road.sh <bin folder> <screenshot folder>
set -euo pipefail
bin=$1
shots=$2
port=${ZORLA_DEMO_PORT:-47613}
mkdir -p "$shots"
rm -f "$shots"/*.png

if [ -z "${ZORLA_E2E_IN_X:-}" ]; then
  # Everything runs inside one private X server with a window manager.
  export ZORLA_E2E_IN_X=1
  exec "$(dirname "$0")/../window/with_x.sh" bash "$0" "$@"
fi

work=$(mktemp -d)
export XDG_DATA_HOME=$work/data TMPDIR=$work/tmp
mkdir -p "$XDG_DATA_HOME" "$TMPDIR"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  pkill -f "$XDG_DATA_HOME/tumblox-vexil-terminal/vexil-terminal.exe" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  shot "failure-$(date +%s)" || true
  exit 1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local limit=$1
  shift
  for ((i = 0; i < limit * 10; i++)); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

start_server() {
  "$bin/run-release-server" >"$work/server.log" 2>&1 &
  server=$!
  pids+=($server)
  wait_for 10 curl -sk "https://127.0.0.1:$port/launcher/latest.json" -o /dev/null ||
    fail "the release server did not start"
}
start_server

start_launcher() {
  "$bin/zorla-launcher" >>"$work/launcher.log" 2>&1 &
  launcher=$!
  pids+=($launcher)
  wait_for 30 xdotool search --onlyvisible --name "^ZORLA Launcher$" >/dev/null ||
    fail "no launcher window"
  win=$(xdotool search --onlyvisible --name "^ZORLA Launcher$" | head -1)
  sleep 2
}
# Waits up to $1 seconds for the launcher to end and checks that no window of it is left and
# that its exit code was 0.
launcher_ends_with_zero() {
  wait_for "$1" bash -c "! kill -0 $launcher" || fail "the launcher did not end"
  local code=0
  wait "$launcher" || code=$?
  [ "$code" -eq 0 ] || fail "the launcher ended with $code, not 0"
  [ -z "$(xdotool search --onlyvisible --name "^ZORLA Launcher$")" ] || fail "a launcher window is left"
}
start_launcher

shot() { import -window "$win" "$shots/$1.png"; }
# The colour at window coordinates as "r g b".
pixel() {
  import -window "$win" -crop 1x1+"$1"+"$2" -depth 8 txt:- |
    sed -n '2s/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p'
}
click() { xdotool mousemove --window "$win" "$1" "$2" click 1; }
is_accent() { read -r r g b <<<"$(pixel "$1" "$2")"; [ "$b" -gt 200 ] && [ "$r" -lt 120 ]; }
is_green() { read -r r g b <<<"$(pixel "$1" "$2")"; [ "$g" -gt 180 ] && [ "$r" -lt 130 ] && [ "$b" -lt 170 ]; }
# The error box: its pink text and red tint pull the region's red above its green.
shows_error() {
  local m
  m=$(import -window "$win" -crop 600x50+324+385 -format '%[fx:int((mean.r-mean.g)*1000)]' info:)
  [ "$m" -gt 8 ]
}

# The engine's web processes below the launcher (behind the sandbox's own processes), found by
# their name in /proc.
web_processes() {
  local status name pid up hops
  for status in /proc/[0-9]*/status; do
    name=$(sed -n 's/^Name:\t//p' "$status" 2>/dev/null) || continue
    [ "$name" = "WebKitWebProces" ] || continue
    pid=${status#/proc/}
    pid=${pid%/status}
    up=$pid
    for ((hops = 0; hops < 16; hops++)); do
      up=$(sed -n 's/^PPid:\t//p' "/proc/$up/status" 2>/dev/null)
      [ -n "$up" ] && [ "$up" -gt 1 ] || break
      if [ "$up" = "$launcher" ]; then
        echo "$pid"
        break
      fi
    done
  done
}

geometry=$(xdotool getwindowgeometry "$win")
echo "$geometry"
grep -q "Geometry: 1120x700" <<<"$geometry" || fail "the window is not 1120 x 700"

key="$XDG_DATA_HOME/zorla-registry/HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/TUMBLOX Vexil Terminal"
app_dir="$XDG_DATA_HOME/tumblox-vexil-terminal"
downloads="$TMPDIR/zorla-launcher-$(id -u)"
# What is in the installers' folder besides the install lock, which stays there.
installers_left() { ls -A "$downloads" 2>/dev/null | grep -vx install.lock; }

# 1. The catalog: not installed, Install offered on Home; the launcher's own update offered.
wait_for 20 is_accent 335 280 || fail "Home shows no Install button"
wait_for 20 bash -c "read -r r g b <<<\"\$(import -window $win -crop 1x1+16+560 -depth 8 txt:- | sed -n '2s/.*(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p')\"; [ \$g -gt 20 ]" ||
  fail "no launcher update offered"
shot 01-home-not-installed

# 2. Install from the app view, with the progress bar moving.
click 141 210
wait_for 10 is_accent 335 335 || fail "the app view shows no Install button"
shot 02-app-not-installed
click 424 346
wait_for 10 is_accent 330 391 || fail "no progress bar during the download"
shot 03-downloading
wait_for 60 is_green 335 335 || fail "Open never appeared after the install"
shot 04-installed
[ -f "$key/.values" ] || fail "no Uninstall entry after the install"
[ "$(cat "$app_dir/installer-args.txt")" = "/S" ] || fail "the installer did not run with /S"
[ -z "$(installers_left)" ] || fail "the installer file was left behind"

# 3. Open: the app's process runs and the page says so.
click 424 346
wait_for 10 pgrep -f "$app_dir/vexil-terminal.exe" >/dev/null || fail "the app did not start"
sleep 6
shot 05-running

# 4. Uninstall through the confirmation.
click 584 346
sleep 1
shot 06-confirm-uninstall
click 696 399
wait_for 30 test ! -e "$key" || fail "the uninstaller did not remove the entry"
pkill -f "$app_dir/vexil-terminal.exe" || true
wait_for 40 is_accent 335 335 || fail "Install did not come back after the uninstall"
shot 07-uninstalled

# 4b. The web process ends during an install: the page that comes back shows the install busy,
# with its progress bar, never Install, and then Open.
curl -sk -X POST "https://127.0.0.1:$port/demo/slow" | grep -q slow ||
  fail "the release server did not take the slow request"
click 424 346
wait_for 10 is_accent 330 391 || fail "no progress bar before the web process ended"
ended=$(web_processes)
[ -n "$ended" ] || fail "no web process of the launcher found"
kill -9 $ended
# A new web process takes the page, which comes back on Home.
new_web_processes() { web_processes | grep -vxF -f <(printf '%s\n' $ended); }
wait_for 20 new_web_processes >/dev/null || fail "no new web process took the page"
reborn=$(new_web_processes)
# The app view is opened again until the page answers; from then on every sample, until Open,
# shows the install busy and never Install.
busy_seen=
open_seen=
end=$((SECONDS + 90))
while [ $SECONDS -lt $end ]; do
  [ -n "$busy_seen" ] || click 141 210
  sleep 0.5
  is_accent 335 335 && fail "the page that came back offered Install during the install"
  if is_green 335 335; then
    open_seen=1
    break
  fi
  if [ -z "$busy_seen" ] && is_accent 330 391; then
    busy_seen=1
    shot 07b-install-after-web-process-end
  fi
done
[ -n "$busy_seen" ] || fail "the page that came back showed no progress of the install"
[ -n "$open_seen" ] || fail "Open never appeared after the install the page came back to"
shot 07c-installed-after-web-process-end
[ -f "$key/.values" ] || fail "no Uninstall entry after the install the page came back to"
now=$(web_processes)
grep -qxF -f <(printf '%s\n' $reborn) <<<"$now" || fail "the web process that took the page is gone"
grep -qxF -f <(printf '%s\n' $ended) <<<"$now" && fail "a web process that was ended is still there"
# Uninstalled again for the failure roads.
click 584 346
sleep 1
click 696 399
wait_for 30 test ! -e "$key" || fail "the uninstaller did not remove the entry"
wait_for 40 is_accent 335 335 || fail "Install did not come back after the second uninstall"

# 5. The server gone: the app view tells the user it can't reach it.
kill "$server"
wait "$server" 2>/dev/null || true
click 556 346 # More
sleep 0.5
shot 08-more-menu
click 640 476 # Check for updates
wait_for 30 shows_error || fail "no error shown with the server gone"
shot 09-server-gone

# 6. A tampered installer fails its signature check and leaves no file behind.
start_server
curl -sk -X POST "https://127.0.0.1:$port/demo/tamper" | grep -q tampered ||
  fail "the release server did not take the tamper request"
click 556 346
sleep 0.5
click 640 476
wait_for 30 is_accent 335 335 || fail "Install did not come back with the server"
click 424 346
sleep 5
wait_for 60 shows_error || fail "no error shown for the tampered installer"
shot 10-tampered
[ ! -e "$key" ] || fail "a tampered installer was installed"
[ -z "$(installers_left)" ] || fail "the tampered installer file was left behind"

# What a program the launcher started has recorded. It runs on after the launcher has ended, so
# its record may come a moment later.
record() {
  wait_for 10 test -s "$1" || true
  cat "$1" 2>/dev/null || true
}

# 7. "Update and restart": the signed update's installer starts with the passive parameters and
# the launcher ends with 0, its call never answered.
click 190 580 # selfBtn
launcher_ends_with_zero 60
[ "$(record "$XDG_DATA_HOME/zorla-demo/launcher-update.log")" = \
  "launcher update installer started with: /P /UPDATE /R /ARGS" ] ||
  fail "the update installer was not started with /P /UPDATE /R /ARGS"

# 8. Removal from the gear menu, in a second run: the launcher's own Uninstall entry names it;
# the removal script is written and PowerShell started with it, then the launcher ends with 0.
home="$work/ZORLA Launcher"
mkdir -p "$home"
: >"$home/zorla-launcher.exe"
own_key="$XDG_DATA_HOME/zorla-registry/HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/ZORLA Launcher"
mkdir -p "$own_key"
printf 'REG_SZ\t%s\t%s\n' DisplayName "ZORLA Launcher" DisplayIcon "$home/zorla-launcher.exe,0" \
  InstallLocation "$home" UninstallString "$home/uninstall.exe" >"$own_key/.values"
start_launcher
click 243 651 # gearBtn
sleep 0.5
shot 11-gear-menu
click 145 599 # Uninstall launcher
sleep 1
shot 12-confirm-removal
click 695 420 # Uninstall
launcher_ends_with_zero 30
script="$TMPDIR/zorla-launcher-uninstall.ps1"
cmp -s "$script" "$(dirname "$0")/../../src/commands/uninstall.ps1" ||
  fail "the removal script was not written"
expected=$(printf '[%s]\n' -NoProfile -ExecutionPolicy Bypass -File "$script" -LauncherPid "$launcher" \
  -Un "$home/uninstall.exe" -Dir "$home" -Exe "$(readlink -f "$bin/zorla-launcher")" -Name "ZORLA Launcher")
args=$(record "$XDG_DATA_HOME/zorla-demo/powershell-args.txt")
[ "$args" = "$expected" ] || fail "powershell got other arguments: $args"

echo "screenshots in $shots"
