#!/bin/sh
# Stand-in for a newer launcher's installer in the demo: it only records that it was started.
data="${XDG_DATA_HOME:-$HOME/.local/share}"
mkdir -p "$data/zorla-demo"
echo "launcher update installer started with: $*" > "$data/zorla-demo/launcher-update.log"
