#!/bin/sh
# Uninstaller of the demo product. Run with /S it removes the program and its Uninstall entry.
set -eu
[ "${1:-}" = "/S" ] || { echo "run with /S to uninstall" >&2; exit 2; }
data="${XDG_DATA_HOME:-$HOME/.local/share}"
rm -rf "$data/tumblox-vexil-terminal"
rm -rf "$data/zorla-registry/HKCU/Software/Microsoft/Windows/CurrentVersion/Uninstall/TUMBLOX Vexil Terminal"
