"""The window benchmarks; run them through run.sh beside this file, which says what they measure
and how to call them."""
import argparse
import collections
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

VERSION_ANSWER = "0.4.12"  # what the launcher answers the page's appVersion call
BARE_ANSWER = "ran"        # what the bare window answers its page's one script
ANSWER_LIMIT_SECONDS = 120  # a program that has not answered by then is broken, not slow
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# One process of a program's tree: its name, its share of one core over the idle window, its PSS.
Part = collections.namedtuple("Part", "name cpu_share pss_mib uss_mib")
# One run of a program; the idle figures are None when only the start was measured.
# `threads` maps each thread name of the program's own process (the UI process) to its share.
Measure = collections.namedtuple("Measure",
                                 "start_seconds cpu_share pss_mib uss_mib parts threads")


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------- the process tree from /proc
def parent_of_every_process():
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # ended while the list was read
        parents[int(name)] = int(fields[1])
    return parents


def process_tree(root):
    """The root and every process below it (WebKit's web and network processes)."""
    parents = parent_of_every_process()
    tree = [root]
    for pid in tree:
        tree.extend(child for child, parent in parents.items() if parent == pid)
    return tree


def cpu_ticks(pid):
    """utime + stime of a process (all its threads, the ended ones included)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return 0
    return int(fields[11]) + int(fields[12])


def thread_seconds(pid):
    """Seconds on a CPU of each thread of a process now, summed by thread name (a pool's threads
    share one), so a run's threads can be matched before and after the idle window. Read from
    the scheduler's own account (schedstat, in nanoseconds): a clock tick is 0.05 % of a core
    over 20 s, too coarse for the launcher's worker threads, which run far less than that."""
    seconds = collections.Counter()
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return seconds
    for tid in threads:
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            # The launcher's workers are named velmoran-* after their pool; threads nobody names
            # carry the program's name: some of WebKit's own (its memory scavenger among them).
            # The main thread, GTK's, is told apart from them here.
            if tid == str(pid):
                name += " (main)"
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                seconds[name] += int(f.read().split()[0]) / 1e9
        except (OSError, IndexError, ValueError):
            continue  # ended while the list was read
    return seconds


def memory_kib(pid):
    """PSS and the private part of it (USS) of a process. PSS also depends on how many other
    processes of the machine map the same library files (another WebKit program running at the
    same time lowers it); USS does not, so it is shown beside it."""
    rollup = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if rest.strip().endswith("kB"):
                    rollup[name] = int(rest.split()[0])
    except OSError:
        pass
    return rollup.get("Pss", 0), rollup.get("Private_Clean", 0) + rollup.get("Private_Dirty", 0)


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


# ---------------------------------------------------------------- one program, one run
class Program:
    def __init__(self, name, argv, answer, work, args):
        self.name = name
        self.argv = argv
        self.answer = answer
        self.folder = os.path.join(work, name)
        # One home per program for all its runs: the runs after the first find their settings,
        # as a player's every start after the first does.
        self.environment = dict(os.environ)
        for variable, sub in (("HOME", "home"), ("XDG_DATA_HOME", "home/.local/share"),
                              ("XDG_CONFIG_HOME", "home/.config"),
                              ("XDG_CACHE_HOME", "home/.cache"), ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self.folder, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.environment[variable] = path
        self.environment["DISPLAY"] = args.display
        self.environment["LD_PRELOAD"] = args.probe
        self.environment["WINDOW_BENCH_ANSWER_TEXT"] = answer
        self.answer_file = os.path.join(self.folder, "answered")
        self.environment["WINDOW_BENCH_ANSWER_FILE"] = self.answer_file

    def measure(self, settle_seconds, idle_seconds):
        """Seconds from the start to the first answer; then, after `settle_seconds`, the tree's
        CPU share of one core over `idle_seconds` and its PSS at the end (MiB)."""
        if os.path.exists(self.answer_file):
            os.unlink(self.answer_file)
        started = time.monotonic_ns()
        process = subprocess.Popen(self.argv, env=self.environment, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            answered = self.wait_for_answer(process)
            start_seconds = (answered - started) / 1e9
            if idle_seconds <= 0:
                return Measure(start_seconds, None, None, None, [], {})
            time.sleep(settle_seconds)
            tree = process_tree(process.pid)
            before = {pid: cpu_ticks(pid) for pid in tree}
            threads_before = thread_seconds(process.pid)
            began = time.monotonic()
            time.sleep(idle_seconds)
            elapsed = time.monotonic() - began
            threads_after = thread_seconds(process.pid)
            # A thread that ended within the window is missing after it: its time is in the
            # process's figure, not here.
            threads = {name: (threads_after[name] - threads_before[name]) / elapsed
                       for name in threads_after}
            parts = []
            for pid in tree:
                pss, uss = memory_kib(pid)
                parts.append(Part(process_name(pid),
                                  (cpu_ticks(pid) - before[pid]) / CLOCK_TICKS / elapsed,
                                  pss / 1024, uss / 1024))
            return Measure(start_seconds, sum(part.cpu_share for part in parts),
                           sum(part.pss_mib for part in parts),
                           sum(part.uss_mib for part in parts), parts, threads)
        finally:
            self.stop(process)

    def wait_for_answer(self, process):
        deadline = time.monotonic() + ANSWER_LIMIT_SECONDS
        while time.monotonic() < deadline:
            try:
                with open(self.answer_file) as f:
                    return int(f.read())
            except (OSError, ValueError):
                pass
            if process.poll() is not None:
                raise SystemExit(f"{self.name} ended ({process.returncode}) before it answered: "
                                 + process.stderr.read().decode(errors="replace")[-2000:])
            # The answer's time is in the file; how soon it is read does not change it.
            time.sleep(0.01)
        raise SystemExit(f"{self.name} did not answer within {ANSWER_LIMIT_SECONDS} s")

    def stop(self, process):
        """Ends the program and waits until its helper processes are gone too, so the next
        run starts on a quiet machine (and the launcher's single-instance lock is free)."""
        tree = process_tree(process.pid) if process.poll() is None else []
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        deadline = time.monotonic() + 20
        for pid in tree[1:]:
            while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
                time.sleep(0.05)
            if os.path.exists(f"/proc/{pid}"):
                os.kill(pid, signal.SIGKILL)
        process.stderr.close()


# ---------------------------------------------------------------- report
def spread(values, unit, digits):
    return (f"median {statistics.median(values):.{digits}f} {unit} "
            f"(min {min(values):.{digits}f}, max {max(values):.{digits}f})")


def median_by_name(runs, items_of):
    """Of every name seen in the runs, the median of its share over the runs (0 where absent)."""
    names = sorted({name for run in runs for name in items_of(run)})
    return {name: statistics.median(items_of(run).get(name, 0.0) for run in runs)
            for name in names}


def report(results, runs):
    launcher, bare, polls = results["launcher"], results["bare"], results["bare-polls"]
    log(f"\n{runs} runs each, medians:")

    def compare(label, field, unit, digits, scale=1.0):
        ours = [getattr(run, field) * scale for run in launcher]
        theirs = [getattr(run, field) * scale for run in bare]
        log(f"{label}: launcher {spread(ours, unit, digits)}, "
            f"bare window {spread(theirs, unit, digits)}")
        return statistics.median(ours), statistics.median(theirs)

    mine, theirs = compare("W1 start to first answer", "start_seconds", "s", 3)
    ratio = mine / theirs
    # The two programs of a round ran one after the other, so their ratio is the least touched
    # by the load of other work on the machine, which drifts over minutes.
    paired = statistics.median(ours.start_seconds / base.start_seconds
                               for ours, base in zip(launcher, bare))
    log(f"   ratio of medians {ratio:.2f}, median of the rounds' ratios {paired:.2f} "
        f"(goal <= 1.1: {'met' if paired <= 1.1 else 'NOT met'})")
    if launcher[0].cpu_share is None:
        return
    mine, theirs = compare("W2 PSS of the process tree, idle", "pss_mib", "MiB", 1)
    log(f"   difference {mine - theirs:+.1f} MiB (goal <= +20: "
        f"{'met' if mine - theirs <= 20 else 'NOT met'})")
    mine, theirs = compare("   its private part (USS)", "uss_mib", "MiB", 1)
    log(f"   difference {mine - theirs:+.1f} MiB")
    mine, theirs = compare("W3 idle CPU of the tree", "cpu_share", "% of a core", 2, 100)
    polled = statistics.median(run.cpu_share * 100 for run in polls)
    log(f"   bare window with the page's polls answered: "
        f"{spread([run.cpu_share * 100 for run in polls], '% of a core', 2)}")
    log(f"   difference {mine - theirs:+.2f} points (goal: launcher under 1 %: "
        f"{'met' if mine < 1 else 'NOT met'}); of it the page's own polls {polled - theirs:+.2f}"
        f", the rest {mine - polled:+.2f}")
    signed_in = [run.cpu_share * 100 for run in results["bare-signed-in"]]
    log(f"   bare window signed in (the server page in view), polls answered: "
        f"{spread(signed_in, '% of a core', 2)}; the page's own polls there "
        f"{statistics.median(signed_in) - theirs:+.2f}")
    # The shares of each process of the tree, by name: the UI process (the program itself) and
    # WebKit's web and network processes.
    # The program's own process comes first in its tree and is named after the program, so it
    # is shown under one name for all three.
    by_process = {name: median_by_name(result, lambda run: {
                      "UI process" if i == 0 else p.name: p.cpu_share
                      for i, p in enumerate(run.parts)})
                  for name, result in results.items()}
    for process in sorted({p for shares in by_process.values() for p in shares}):
        log(f"   W3 {process:<20} " + ", ".join(
            f"{name} {by_process[name].get(process, 0.0) * 100:.2f} %" for name in results))
    for name, result in results.items():
        memory = collections.defaultdict(list)
        for run in result:
            for part in run.parts:
                memory[part.name].append(part)
        log(f"   {name} memory by process (medians): " + ", ".join(
            f"{process} PSS {statistics.median(p.pss_mib for p in parts):.1f} MiB "
            f"USS {statistics.median(p.uss_mib for p in parts):.1f} MiB"
            for process, parts in memory.items()))
    # The launcher's UI process by thread: its main thread, GTK's, runs WebKit's UI side and
    # the replies' hand-over; velmoran-* are the launcher's worker pools (velmoran-quick answers
    # the polls); the unnamed threads, shown under the program's name, and the rest are
    # WebKit's and GLib's.
    threads = median_by_name(launcher, lambda run: run.threads)
    # Threads left out ran less than 0.001 % of a core (0.2 ms over 20 s).
    log("   launcher UI process by thread (medians, % of a core; the others under 0.001): "
        + ", ".join(
        f"{thread} {share * 100:.3f}" for thread, share in
        sorted(threads.items(), key=lambda item: -item[1]) if share >= 0.00001))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--page", required=True, help="the page folder (src/)")
    parser.add_argument("--display", default=os.environ.get("DISPLAY", ""))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--settle", type=float, default=5.0)
    parser.add_argument("--idle", type=float, default=30.0,
                        help="seconds of the idle CPU window; 0 measures the start only")
    args = parser.parse_args()
    if not args.display:
        raise SystemExit("no display: run this through run.sh")

    with tempfile.TemporaryDirectory(prefix="window-bench-") as work:
        programs = [
            Program("launcher", [args.launcher], VERSION_ANSWER, work, args),
            Program("bare", [args.bare, os.path.abspath(args.page)], BARE_ANSWER, work, args),
            Program("bare-polls", [args.bare, os.path.abspath(args.page), "--polls"],
                    BARE_ANSWER, work, args),
            Program("bare-signed-in",
                    [args.bare, os.path.abspath(args.page), "--polls", "--signed-in"],
                    BARE_ANSWER, work, args),
        ]
        results = {program.name: [] for program in programs}
        # The first round warms the file cache and writes each program's first-start files; it
        # is not counted. The order turns every round so no program always follows another.
        for run in range(args.runs + 1):
            order = programs[run % len(programs):] + programs[:run % len(programs)]
            for program in order:
                measured = program.measure(args.settle, args.idle)
                line = f"run {run}{' (warm-up)' if run == 0 else ''}: {program.name} " \
                       f"start {measured.start_seconds:.3f} s"
                if measured.cpu_share is not None:
                    line += (f", idle CPU {measured.cpu_share * 100:.2f} %, "
                             f"PSS {measured.pss_mib:.1f} MiB, USS {measured.uss_mib:.1f} MiB ("
                             + ", ".join(f"{part.name} {part.pss_mib:.0f}/{part.uss_mib:.0f}"
                                         for part in measured.parts) + ")")
                log(line)
                if run > 0:
                    results[program.name].append(measured)
        report(results, args.runs)


if __name__ == "__main__":
    sys.exit(main())
