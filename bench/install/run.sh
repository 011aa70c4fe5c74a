#!/usr/bin/env bash
# Installing and re-checking the game build with the test build of the launcher, each against a
# named baseline in the same run, reported as a ratio of medians:
#
#   P1 cold install: `velmoran-launcher-testsite --prepare-minigame` with a fresh HOME (it also
#      verifies every file and unpacks the Java runtime), against
#      `curl --parallel --parallel-max 24` fetching the same files.        goal: ratio <= 1.0
#   P2 re-check of the installed build: `--prepare-minigame` again, against one
#      `openssl dgst -sha256` over the same files in the instance folder.  goal: ratio <= 0.5
#
# The build (about 3,000 assets of 1-60 KB, 150 libraries of 0.2-3 MB, a Java runtime archive
# of about 140 MB) is generated once per work folder by tests/support/build_fixture.py and
# served by nginx over HTTPS on 127.0.0.1, with a certificate of a test authority made for the
# run. Not part of ctest.
#
# Run from anywhere, after configuring the build folder (cmake -S . -B build -G Ninja):
#
#   bench/install/run.sh [--build-dir build] [--runs 5] [--runtime-format tar.gz|zip]
#                        [--work DIR] [--only P1|P2]
#
# It builds velmoran-launcher-testsite first. Without --work, the files live in a fresh folder
# under /tmp that is removed at the end; with --work DIR the generated build is kept there and
# reused by later runs. Needs python3, nginx, curl, openssl and minisign (scripts/setup) and
# about 2 GB of free space.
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

cmake --build "$build_dir" -j3 --target velmoran-launcher-testsite >&2
exec python3 "$here/install_bench.py" \
  --launcher "$build_dir/tests/e2e/velmoran-launcher-testsite" \
  --support "$source_dir/tests/support" "${forwarded[@]+"${forwarded[@]}"}"
