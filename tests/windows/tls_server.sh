#!/usr/bin/env bash
# The loopback https server of the self-update tests, run on the host beside Wine: openssl serves
# the responses the test writes as files (head and body), under a certificate only the test makes Wine trust.
#   tls_server.sh start FOLDER CERT KEY   serves FOLDER/www on a free port, written to FOLDER/port
#   tls_server.sh stop FOLDER
set -euo pipefail
folder=$2
if [[ $1 == stop ]]; then
  [[ -f $folder/pid ]] && kill "$(cat "$folder/pid")" 2>/dev/null || true
  rm -f "$folder/pid" "$folder/port"
  exit 0
fi
mkdir -p "$folder/www"
cd "$folder/www"
for attempt in $(seq 1 10); do
  port=$((20000 + (RANDOM % 20000)))
  openssl s_server -quiet -HTTP -accept "127.0.0.1:$port" -cert "$3" -key "$4" \
    </dev/null >/dev/null 2>&1 &
  pid=$!
  sleep 0.5
  if kill -0 "$pid" 2>/dev/null; then
    echo "$pid" >"$folder/pid"
    echo "$port" >"$folder/port"
    exit 0
  fi
done
echo "no port for the https server" >&2
exit 1
