#!/usr/bin/env python3
"""Prints the slowest tests of the last ctest run in a build folder, slowest first.

    tools/test_report/slowest_tests.py BUILD_DIR [COUNT]

Reads BUILD_DIR/Testing/Temporary/LastTest.log, which ctest writes at every run; a report, not
a gate: it always exits 0.
"""
import pathlib
import re
import sys

TESTING = re.compile(r"^\d+/\d+ Testing: (.+)$")
TIME = re.compile(r"^Test time =\s*([0-9.]+) sec$")


def test_times(log_text):
    times = []
    name = None
    for line in log_text.splitlines():
        started = TESTING.match(line)
        if started:
            name = started.group(1)
            continue
        timed = TIME.match(line)
        if timed and name is not None:
            times.append((float(timed.group(1)), name))
            name = None
    return times


def main():
    build = pathlib.Path(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    log = build / "Testing" / "Temporary" / "LastTest.log"
    if not log.exists():
        print(f"no test log in {build}")
        return
    times = sorted(test_times(log.read_text(encoding="utf-8", errors="replace")), reverse=True)
    print(f"The {min(count, len(times))} slowest of {len(times)} tests (seconds):")
    for seconds, name in times[:count]:
        print(f"  {seconds:8.1f}  {name}")


if __name__ == "__main__":
    main()
