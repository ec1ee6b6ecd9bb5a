#!/bin/sh
# Runs a command on a private virtual X server (Xvfb), with Qt drawing through X: DISPLAY names
# the server and QT_QPA_PLATFORM is xcb. The server picks a free display itself (-displayfd) and
# says its number once it takes connections, so runs side by side never race for one display and
# the command starts only when its server is up. The server ends with the command.
# Usage: run-on-xvfb.sh WIDTHxHEIGHT command [arguments]; exit 77 (skipped) without Xvfb.
set -u
SIZE="$1"
shift
command -v Xvfb >/dev/null 2>&1 || { echo "Xvfb is not installed: skipped"; exit 77; }
DIR="$(mktemp -d)"
mkfifo "$DIR/display"
Xvfb -displayfd 3 -screen 0 "${SIZE}x24" -nolisten tcp 3>"$DIR/display" 2>"$DIR/xvfb.log" &
XVFB=$!
trap 'kill "$XVFB" 2>/dev/null; wait "$XVFB" 2>/dev/null; rm -rf "$DIR"' EXIT
# Blocks until the server writes its display number, or ends without one.
NUMBER=""
read -r NUMBER <"$DIR/display" || true
if [ -z "$NUMBER" ]; then
    echo "Xvfb did not start:" >&2
    cat "$DIR/xvfb.log" >&2
    exit 1
fi
DISPLAY=":$NUMBER" QT_QPA_PLATFORM=xcb "$@"
STATUS=$?
exit "$STATUS"
