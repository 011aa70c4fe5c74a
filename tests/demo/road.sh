#!/usr/bin/env bash
# The demo's road as a test: tools/screenshots/take_screenshots.py plays it (sign in with the
# demo account, install with the progress bar, launch the stand-in game) in a session of its
# own: HOME, runtime folder, display and session bus. So neither the desktop's keyring nor the
# single-instance lock of a launcher started by another test is shared.
#
#   road.sh LAUNCHER WORK OUT [PREPARED]
#
# WORK is made afresh; the pictures go to OUT. PREPARED is a Java runtime and game made by
# jlink and javac (the launch tests' fixture); without it the road makes its own in WORK.
# tools/screenshots/run uses the same session for the README's pictures.
set -euo pipefail
launcher=$(realpath "$1") work=$(realpath -m "$2") out=$(realpath -m "$3")
prepared=()
if [ $# -ge 4 ]; then prepared=(--prepared "$4"); fi
repository="$(cd "$(dirname "$0")/../.." && pwd)"

rm -rf "$work"
mkdir -p "$work/session/runtime"
chmod 700 "$work/session/runtime"
exec env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_DATA_HOME -u XDG_CONFIG_HOME \
  -u XDG_CACHE_HOME HOME="$work/session" XDG_RUNTIME_DIR="$work/session/runtime" NO_AT_BRIDGE=1 \
  xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  /usr/bin/python3 "$repository/tools/screenshots/take_screenshots.py" --launcher "$launcher" \
  --out "$out" --folder "$work/site" "${prepared[@]}"
