#!/usr/bin/env bash
# The self-update tests' loopback https server, run on the host beside Wine until it is ended:
# openssl serves the responses the tests write as files (head and body) in FOLDER/www, under a
# certificate only the tests make Wine trust. The port goes to FOLDER/port once a real https
# request through the server has been answered; what openssl says goes to FOLDER/server.log.
#   tls_server.sh FOLDER CERT KEY
set -euo pipefail
folder=$1 cert=$2 key=$3
rm -f "$folder/port"
mkdir -p "$folder/www"
cd "$folder/www"
printf 'HTTP/1.0 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nready' >ready
server=""
# Ended from outside, it ends the server too; its own failure keeps its exit code.
trap '[[ -z $server ]] || kill "$server" 2>/dev/null || true' EXIT
trap 'exit 0' TERM INT

# Answers "ready" over https on `port`, checked against the certificate, within a few seconds.
answers() {
  printf 'GET /ready HTTP/1.0\r\n\r\n' |
    timeout 5 openssl s_client -quiet -connect "127.0.0.1:$1" -CAfile "$cert" \
      -verify_return_error 2>/dev/null | grep -q ready
}

for attempt in $(seq 1 10); do
  port=$((20000 + (RANDOM % 20000)))
  openssl s_server -HTTP -accept "127.0.0.1:$port" -cert "$cert" -key "$key" \
    </dev/null >>"$folder/server.log" 2>&1 &
  server=$!
  for wait in $(seq 1 20); do
    kill -0 "$server" 2>/dev/null || break
    if answers "$port"; then
      echo "$port" >"$folder/port"
      wait "$server" || true
      exit 0
    fi
    sleep 0.25
  done
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  server=""
done
echo "no port for the https server" >&2
exit 1
