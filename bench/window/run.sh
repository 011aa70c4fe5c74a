#!/usr/bin/env bash
# The launcher's window against a bare WebKitGTK window of our own (bare_window.c: plain GTK 3
# and WebKitGTK, none of the launcher's code) showing the same page files from disk, in the same
# run, each program started afresh for every run (one warm-up round, not counted):
#
#   W1 start to first answer: from the program's start until the page's first call is answered,
#      the launcher's `appVersion` through the command bridge, the bare window's one script
#      message; seen by a preloaded probe (answer_probe.c), so the launcher is its ordinary
#      release build.                                                     goal: ratio <= 1.1
#   W2 memory: PSS of the whole process tree (the program and WebKit's web and network
#      processes, from /proc/<pid>/smaps_rollup) at the end of the idle window on the sign-in
#      screen.                                                    goal: at most +20 MiB over bare
#   W3 idle CPU: utime + stime of the whole tree over 30 s on the sign-in screen, as a share of
#      one core, beside the bare window's figure.                 goal: launcher under 1 %
#      The page polls gameStatus every second and serverStatus every 5 s on this screen too.
#      A third program, the bare window with --polls, answers those polls from a fixed text,
#      so (bare with polls - bare) is what the page's own polling costs and (launcher - bare
#      with polls) what the launcher adds. A fourth, the bare window with --polls --signed-in,
#      also answers the page's account and a server with players, so the page shows the server
#      page, where the polls' answers are drawn in view: (bare signed in - bare) is what the
#      polls cost there. The share is also shown per process of each tree
#      (the UI process, WebKit's web and network processes) and, for the launcher's UI
#      process, per thread (its main thread, GTK's, its worker pools velmoran-*, and the
#      unnamed threads of WebKit's under the program's name; from schedstat, in ns).
#
# Runs under a virtual display with a session bus of its own and an unlocked keyring
# (tests/credentials/with_keyring.sh), as a player's desktop has one. Not part of ctest.
#
# Run from anywhere, after configuring the build folder (cmake -S . -B build -G Ninja):
#
#   taskset -c 2-7 bench/window/run.sh [--build-dir build] [--runs 7] [--idle 30] [--settle 5]
#
# --idle 0 measures the start only. It builds the release launcher and the two helpers first.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
build_dir="$source_dir/build"
forwarded=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build-dir) build_dir="$(cd "$2" && pwd)"; shift 2 ;;
    *) forwarded+=("$1"); shift ;;
  esac
done

cmake --build "$build_dir" -j3 --target velmoran-launcher bare_window window_answer_probe >&2
exec xvfb-run -a -s "-screen 0 1280x800x24" \
  /bin/sh "$source_dir/tests/page_window/keep_display.sh" \
  "$source_dir/tests/credentials/with_keyring.sh" \
  /usr/bin/python3 "$here/window_bench.py" \
  --launcher "$build_dir/velmoran-launcher" \
  --bare "$build_dir/bench/window/bare_window" \
  --probe "$build_dir/bench/window/libwindow_answer_probe.so" \
  --page "$source_dir/src" "${forwarded[@]+"${forwarded[@]}"}"
