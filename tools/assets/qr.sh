#!/usr/bin/env bash
# Writes a QR code for the address $1 as an SVG on a 41 x 41 grid (version 4, quiet zone of 4
# modules included): one path of crisp square runs, #0B0B0D on white.
set -euo pipefail
qrencode -t ASCII -v 4 -m 4 -l M -o - "$1" | awk '
  BEGIN { d = "" }
  {
    y = NR - 1; x = 0; n = length($0) / 2
    for (i = 0; i < n; i++) {
      dark = substr($0, 2 * i + 1, 1) == "#"
      if (dark && run == 0) start = i
      if (dark) run++
      if ((!dark || i == n - 1) && run > 0) {
        d = d sprintf("M%d %dh%dv1h-%dz", start, y, run, run); run = 0
      }
    }
    size = n; rows = NR
  }
  END {
    if (size != 41 || rows != 41) { print "unexpected QR size " size "x" rows > "/dev/stderr"; exit 1 }
    print "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 41 41\" width=\"41\" height=\"41\" shape-rendering=\"crispEdges\">"
    print "<rect width=\"41\" height=\"41\" fill=\"#FFFFFF\"/>"
    print "<path fill=\"#0B0B0D\" d=\"" d "\"/>"
    print "</svg>"
  }'
