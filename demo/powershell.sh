#!/bin/sh
# Stand-in for Windows PowerShell in the demo: the launcher's removal starts it with the script
# it wrote; this only records each argument, one a line in brackets, and runs nothing.
data="${XDG_DATA_HOME:-$HOME/.local/share}"
mkdir -p "$data/zorla-demo"
log="$data/zorla-demo/powershell-args.txt"
for a in "$@"; do printf '[%s]\n' "$a"; done > "$log.part"
mv "$log.part" "$log"
