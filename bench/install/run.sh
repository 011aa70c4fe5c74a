#!/usr/bin/env bash
# Installing and re-checking the game build with the test build of the launcher, each against a
# named baseline in the same run, reported as a ratio of medians with the spread (min-max) of
# each side; the sides take turns at going first:
#
#   P1 cold install: `velmoran-launcher-testsite --prepare-minigame` with a fresh HOME (it also
#      verifies every file, makes it durable and unpacks the Java runtime), against
#      - bare `curl --parallel --parallel-max 24` fetching the same files,   goal: ratio <= 1.0
#      - the durable tool pipeline doing the same work: that curl, then the digests the
#        launcher checks (sha1sum/sha256sum/sha512sum -c, as many at once as there are cores),
#        then one `sync -f` of the folder, then `bsdtar -xf` of the runtime archive.
#   P2 re-check of the installed build: `--prepare-minigame` again, against one
#      `openssl dgst -sha256` over the same files in the instance folder.
#      goal: ratio <= 0.45 on 8 cores, <= 0.55 on two
#      Beside it the floor, against the same baseline: the launcher's start alone (`--version`)
#      plus one `openssl dgst -sha256` of the runtime archive alone, the single digest stream
#      that no number of cores shortens.
#   scale: the cold install against bare curl for builds of 500 / 2,000 / 8,000 files of 1-200
#      KB and of 100 MB / 400 MB / 1.6 GB in 200 files, all with a small Java runtime so that
#      unpacking it does not hide what files and bytes cost; a table with the launcher's time
#      per file and per GB.
#
# The realistic build of P1 and P2 (about 3,000 assets of 1-60 KB, 150 libraries of 0.2-3 MB,
# a Java runtime archive of about 140 MB) and the scaling builds are generated once per work
# folder by tests/support/build_fixture.py and served by nginx over HTTPS on 127.0.0.1, with a
# certificate of a test authority made for the run. Not part of ctest.
#
# Every run of every side installs into a folder of its own, and none is removed before the
# bench ends, so no side writes into the blocks and inodes another has just freed. Before each
# measured run all dirty pages are written out (untimed), so no side's flush pays for the
# previous side's writes. With the default 5 runs the folders take about 32 GB at the end
# (9 GB for P1, 23 GB for the scaling builds, of which 16 GB for the 1.6 GB case), besides the
# 3 GB of generated builds; the bench refuses to start when they would not fit.
#
# Run from anywhere, after configuring the build folder (cmake -S . -B build -G Ninja):
#
#   bench/install/run.sh [--build-dir build] [--runs 5] [--runtime-format tar.gz|zip]
#                        [--work DIR] [--only P1|P2|scale] [--cases files-500,mb-100,...]
#                        [--cpus 0,1]
#
# --cpus holds every measured program (the launcher and each baseline tool, not nginx) to those
# CPUs with taskset; the figures are reported on all 8 cores and once more with --cpus 0,1.
# --cases picks scaling builds (files-N, mb-M) in place of the six above.
#
# It builds velmoran-launcher-testsite first. Without --work, the files live in a fresh folder
# under /tmp that is removed at the end; with --work DIR the generated builds are kept there
# and reused by later runs (their first generation takes about two minutes). A full bench
# with builds already made takes about 3.5 minutes, on 8 cores and with --cpus 0,1 alike;
# `--runs 1`, --only or --cases keep single figures cheap. Needs python3, nginx, curl, openssl, coreutils, libarchive-tools
# (bsdtar) and minisign (scripts/setup).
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
