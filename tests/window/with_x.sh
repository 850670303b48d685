#!/bin/sh
# Runs a command in a fresh virtual X server with a window manager, so windows can be
# minimised, maximised and moved as on a desktop.
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$(dirname "$0")/x_session.sh" "$@"
