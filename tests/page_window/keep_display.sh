#!/bin/sh
# Runs a program inside the keyring wrapper (with_keyring.sh) under the display of the
# xvfb-run around it. The wrapper clears DISPLAY, so the display goes to the program as the
# arguments "--display <name>" after its own.
#
#   keep_display.sh <with_keyring.sh> <program> [args]
set -eu
keyring=$1
shift
exec /bin/sh "$keyring" -- "$@" --display "$DISPLAY"
