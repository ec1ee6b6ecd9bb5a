#!/bin/sh
# Runs a GUI test program on a private X server (Xvfb) with the xcb platform; exit 77 (skipped)
# where Xvfb is not installed.
exec sh "$(dirname "$0")/../../support/run-on-xvfb.sh" 1280x1024 "$@"
