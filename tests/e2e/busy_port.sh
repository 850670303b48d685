#!/usr/bin/env bash
# A second demo release server on a port the first one holds ends at once, with a non-zero status
# and a sentence that names the port and what to do, and the first one keeps listening.
#
#   busy_port.sh <release server> <files folder> <product version>
set -euo pipefail
server=$1
files=$2
version=$3

work=$(mktemp -d)
first=
cleanup() {
  if [ -n "$first" ]; then
    kill "$first" 2>/dev/null || true
    wait "$first" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts a server on $1 with its output in $work/$2.out and .err; answers once it listens, or
# fails once it has ended, waiting at most 10 s.
start() {
  "$server" "$files" "$1" "$version" >"$work/$2.out" 2>"$work/$2.err" &
  started=$!
  for ((i = 0; i < 100; i++)); do
    grep -q "listening" "$work/$2.out" && return 0
    kill -0 "$started" 2>/dev/null || return 1
    sleep 0.1
  done
  fail "the $2 server neither listened nor ended within 10 s"
}

# A port of this test's own, below the range the system hands out to outgoing connections; one
# held by some other program is passed over.
port=
for ((try = 0; try < 20; try++)); do
  candidate=$((20000 + RANDOM % 12000))
  if start "$candidate" first; then
    first=$started
    port=$candidate
    break
  fi
done
[ -n "$port" ] || fail "no free port found for the first server"

code=0
timeout 10 "$server" "$files" "$port" "$version" >"$work/second.out" 2>"$work/second.err" || code=$?
[ "$code" -ne 124 ] || fail "the second server on busy port $port did not end within 10 s"
[ "$code" -ne 0 ] || fail "the second server on busy port $port ended with 0"
! grep -q "listening" "$work/second.out" || fail "the second server said it listens on $port"
message=$(cat "$work/second.err")
for part in "port $port on 127.0.0.1 is already in use" "Stop the other demo" \
  "cmake --preset demo -DZORLA_DEMO_PORT=<port>"; do
  grep -qF -- "$part" <<<"$message" || fail "the second server's message lacks \"$part\": $message"
done

kill -0 "$first" 2>/dev/null || fail "the first server ended"
curl -sk --max-time 5 "https://127.0.0.1:$port/launcher/latest.json" | grep -q '"version"' ||
  fail "the first server no longer answers on $port"
echo "second server on $port refused: $message"
