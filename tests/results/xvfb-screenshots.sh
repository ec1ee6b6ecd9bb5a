#!/bin/sh
# Runs a test program on a virtual X server of its own, with Qt drawing through X.
# Exit 77 (skipped) where Xvfb is not installed.
exec sh "$(dirname "$0")/../support/run-on-xvfb.sh" 1280x1024 "$@"
