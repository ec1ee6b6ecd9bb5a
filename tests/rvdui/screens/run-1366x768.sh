#!/bin/sh
# Runs a GUI test program on a private X server with a 1366 x 768 screen, drawing through X.
# Exit 77 (skipped) where xvfb-run is not installed.
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run not installed: skipped"; exit 77; }
exec xvfb-run -a -s "-screen 0 1366x768x24" env QT_QPA_PLATFORM=xcb "$@"
