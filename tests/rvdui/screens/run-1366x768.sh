#!/bin/sh
# Runs a GUI test program on a private X server with a 1366 x 768 screen, drawing through X.
# Exit 77 (skipped) where Xvfb is not installed.
exec sh "$(dirname "$0")/../../support/run-on-xvfb.sh" 1366x768 "$@"
