"""The install benchmarks; run them through run.sh beside this file, which says what they
measure and how to call them."""
import argparse
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

CONCURRENCY = 24  # the launcher's number of file jobs at once
SCALE_CASES = ("files-500", "files-2000", "files-8000", "mb-100", "mb-400", "mb-1600")
DIGEST_TOOLS = {"sha1": "sha1sum", "sha256": "sha256sum", "sha512": "sha512sum"}
# Files the launcher checks by their size alone; the pipeline leaves them to curl, which fails
# on a body shorter than the length the server announced.
SIZE_CHECKED_PREFIX = "assets/objects/"
DISK_MARGIN = 2_000_000_000  # bytes left free for the machine's other users


def log(text):
    print(text, flush=True)


class Nginx:
    """nginx serving one folder over HTTPS on 127.0.0.1, as the current user, from a prefix
    folder of its own. nginx cannot report a port it chose, so a free one is picked and the
    start is retried when another program takes it first."""

    def __init__(self, prefix, root, certificate, key):
        self.prefix = prefix
        self.access_log = os.path.join(prefix, "access.log")
        os.makedirs(os.path.join(prefix, "temp"), exist_ok=True)
        for attempt in range(5):
            self.port = free_port()
            config = os.path.join(prefix, "nginx.conf")
            with open(config, "w") as f:
                f.write(nginx_config(prefix, root, certificate, key, self.port))
            self.process = subprocess.Popen(["nginx", "-p", prefix, "-c", config],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if self.wait_until_listening():
                return
            self.stop()
        raise SystemExit("nginx did not start: " + self.error_text())

    def wait_until_listening(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def error_text(self):
        try:
            with open(os.path.join(self.prefix, "error.log")) as f:
                return f.read()[-2000:]
        except OSError:
            return ""

    def requests_logged(self):
        try:
            with open(self.access_log) as f:
                return [line.split('"')[1] for line in f if '"' in line]
        except OSError:
            return []

    def clear_log(self):
        # nginx keeps appending to its open file, so the file is emptied rather than replaced.
        with open(self.access_log, "w"):
            pass

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    @property
    def base_url(self):
        return f"https://127.0.0.1:{self.port}"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def nginx_config(prefix, root, certificate, key, port):
    temp = os.path.join(prefix, "temp")
    # Run as root, nginx would hand its workers to "nobody"; keep them as the caller.
    user = "user root;\n" if os.geteuid() == 0 else ""
    return f"""{user}daemon off;
worker_processes 4;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    access_log {prefix}/access.log;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {certificate};
        ssl_certificate_key {key};
        root {root};
    }}
}}
"""


def wanted_files(build):
    """The files the launcher takes with its default settings (Linux, mods minimap and fps)."""
    switched_on = {"minimap", "fps"}
    return [f for f in build["files"]
            if f["platform"] in ("all", "linux")
            and ("option" not in f or f["option"] in switched_on)]


def check(result, what):
    if result.returncode != 0:
        raise SystemExit(f"{what} failed: " + (result.stderr or b"").decode(errors="replace"))


class Fixture:
    """One generated build in its own folder of the work folder, and the nginx that serves it
    while it is measured."""

    def __init__(self, bench, profile, folder):
        self.bench = bench
        self.profile = profile
        self.folder = folder
        self.server = None

    def make(self):
        log(f"generating the build {self.profile} (kept for later runs with --work)...")
        subprocess.run([sys.executable, self.bench.support("build_fixture.py"), "make",
                        self.folder, "--profile", self.profile, "--runtime-format",
                        self.bench.args.runtime_format, "--reuse"], check=True)
        with open(os.path.join(self.folder, "build.json")) as f:
            self.build = json.load(f)
        self.wanted = wanted_files(self.build)
        self.bytes = sum(f["size"] for f in self.wanted)
        runtime = self.build["runtime"]["linux"]
        self.archive = next(f for f in self.build["files"] if f["path"] == runtime["archive"])
        self.runtime_directory = runtime["directory"]
        self.unpacked_bytes = sum(m["size"] for m in self.build["runtime_files"]["linux"].values())
        with open(os.path.join(self.folder, "pubkey.txt")) as f:
            self.pubkey = f.read().strip()

    def serve(self):
        pki = self.bench.pki
        self.server = Nginx(os.path.join(self.bench.work, "nginx-" + self.profile),
                            os.path.join(self.folder, "site"), os.path.join(pki, "server.pem"),
                            os.path.join(pki, "server.key"))
        subprocess.run([sys.executable, self.bench.support("build_fixture.py"), "publish",
                        self.folder, "--base-url", self.server.base_url], check=True)

    def stop(self):
        if self.server:
            self.server.stop()
            self.server = None

    def describe(self):
        return (f"build {self.profile}: {len(self.wanted)} files for this machine, "
                f"{self.bytes / 1e6:.0f} MB, runtime archive {self.archive['size'] / 1e6:.1f} MB "
                f"({self.bench.args.runtime_format})")


class Bench:
    def __init__(self, args):
        self.args = args
        self.pinning = ["taskset", "-c", args.cpus] if args.cpus else []
        counted = subprocess.run(self.pinning + ["nproc"], text=True, capture_output=True)
        if counted.returncode != 0:
            raise SystemExit(f"cannot hold the programs to CPUs {args.cpus}: {counted.stderr}")
        self.cores = int(counted.stdout)
        self.work = args.work or tempfile.mkdtemp(prefix="velmoran-bench-install-")
        os.makedirs(self.work, exist_ok=True)
        self.pki = os.path.join(self.work, "pki")
        self.scratch = os.path.join(self.work, "scratch")
        # Every run of either side gets a folder of its own under scratch, removed only when
        # the bench ends: a run that wrote into blocks and inodes its predecessor had just freed
        # would be measured under other conditions than one that found the disk as it was.
        shutil.rmtree(self.scratch, ignore_errors=True)
        self.folders_made = 0
        self.installed_home = None  # the HOME of the latest cold install, for the re-check
        self.fixtures = []

    def support(self, name):
        return os.path.join(self.args.support, name)

    def prepare(self):
        if not os.path.exists(os.path.join(self.pki, "server.pem")):
            subprocess.run([sys.executable, self.support("testpki.py"), self.pki], check=True)
        figures = self.figures()
        if "P1" in figures or "P2" in figures:
            # The realistic build keeps the folder name it always had, so old work folders serve.
            self.realistic = self.fixture("realistic", os.path.join(self.work, "build"))
        self.scale = [self.fixture(case, os.path.join(self.work, "build-" + case))
                      for case in (self.args.cases if "scale" in figures else [])]
        for fixture in self.fixtures:
            log(fixture.describe())
        self.check_disk_space()
        where = f"CPUs {self.args.cpus}" if self.args.cpus else "no CPU restriction"
        log(f"measured programs run on {self.cores} cores ({where}); nginx is not restricted")

    def fixture(self, profile, folder):
        made = Fixture(self, profile, folder)
        made.make()
        self.fixtures.append(made)
        return made

    def figures(self):
        return [self.args.only] if self.args.only else ["P1", "P2", "scale"]

    def check_disk_space(self):
        """Nothing is removed before the end, so every run's files must fit at once."""
        runs = self.args.runs
        needed = 0
        figures = self.figures()
        if "P1" in figures:
            # The launcher and the pipeline unpack the runtime; bare curl only fetches.
            one = self.realistic
            needed += runs * (3 * one.bytes + 2 * one.unpacked_bytes)
        elif "P2" in figures:
            needed += self.realistic.bytes + self.realistic.unpacked_bytes
        for case in self.scale:
            needed += runs * (2 * case.bytes + case.unpacked_bytes)
        free = shutil.disk_usage(self.work).free
        log(f"the runs will write about {needed / 1e9:.1f} GB; {free / 1e9:.1f} GB are free")
        if needed + DISK_MARGIN > free:
            raise SystemExit(f"not enough free space in {self.work}: the runs keep about "
                             f"{needed / 1e9:.1f} GB until the end; use fewer --runs or cases")

    def new_folder(self, name):
        self.folders_made += 1
        folder = os.path.join(self.scratch, f"{self.folders_made:03d}-{name}")
        os.makedirs(folder)
        return folder

    def timed(self, command, what, **options):
        """Runs one measured program, held to the chosen CPUs. The dirty pages of the run before
        are written out first, so that no side pays for the previous one's writes when it
        flushes its own."""
        os.sync()
        start = time.perf_counter()
        result = subprocess.run(self.pinning + command, stderr=subprocess.PIPE, **options)
        seconds = time.perf_counter() - start
        check(result, what)
        return seconds

    def launcher_environment(self, fixture, home):
        return {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": home,
                "VELMORAN_TEST_SITE_BASE_URL": fixture.server.base_url,
                "VELMORAN_TEST_TRUSTED_ROOTS": os.path.join(self.pki, "ca.pem"),
                "VELMORAN_TEST_UPDATER_PUBKEY": fixture.pubkey}

    def cold_launcher_install(self, fixture, name):
        home = self.new_folder(name)
        seconds = self.run_launcher(fixture, home)
        self.installed_home = home
        return seconds

    def run_launcher(self, fixture, home):
        return self.timed([self.args.launcher, "--prepare-minigame"], "the launcher",
                          env=self.launcher_environment(fixture, home),
                          stdout=subprocess.DEVNULL)

    def instance(self, home):
        return os.path.join(home, ".local/share/velmoran/instances/minigame")

    def curl_command(self, fixture, target):
        config = target + ".curl-config"
        manifest = fixture.build["manifest_path"]
        with open(config, "w") as f:
            for url_path, output in ([(manifest, "manifest.json"),
                                      (manifest + ".sig", "manifest.json.sig")]
                                     + [(e["url_path"], e["path"]) for e in fixture.wanted]):
                f.write(f'url = "{fixture.server.base_url}/{url_path}"\n'
                        f'output = "{os.path.join(target, output)}"\n')
        return self.pinning + [
            "curl", "--parallel", "--parallel-max", str(CONCURRENCY), "--cacert",
            os.path.join(self.pki, "ca.pem"), "--create-dirs", "--fail", "--silent",
            "--show-error", "--config", config]

    def curl_fetch(self, fixture, target):
        # The config file is written before the clock starts; the pinning is already in it.
        command = self.curl_command(fixture, target)[len(self.pinning):]
        return self.timed(command, "curl")

    def digest_lists(self, fixture, target):
        """Check lists for sha1sum / sha256sum / sha512sum, as many per tool as there are cores,
        each holding about the same number of bytes; written before the clock starts."""
        shares = {}
        checked = [e for e in fixture.wanted if not e["path"].startswith(SIZE_CHECKED_PREFIX)]
        for entry in sorted(checked, key=lambda e: -e["size"]):
            lists = shares.setdefault(entry["algorithm"], [[0, []] for _ in range(self.cores)])
            lightest = min(lists, key=lambda share: share[0])
            lightest[0] += entry["size"]
            lightest[1].append(f"{entry['hash'].lower()}  {entry['path']}\n")
        commands = []
        for algorithm, lists in shares.items():
            for number, (_, lines) in enumerate(lists):
                if not lines:
                    continue
                name = target + f".{algorithm}-{number}"
                with open(name, "w") as f:
                    f.writelines(lines)
                commands.append(self.pinning + [DIGEST_TOOLS[algorithm], "--quiet", "--strict",
                                                "-c", name])
        return commands

    def durable_pipeline(self, fixture, target):
        """curl fetches the files, then their digests are checked in parallel, then one flush
        of the file system, then bsdtar unpacks the runtime: the work a cold install must do
        before it may say that the build is in place."""
        fetch = self.curl_command(fixture, target)
        digests = self.digest_lists(fixture, target)
        runtime = os.path.join(target, fixture.runtime_directory)
        archive = os.path.join(target, fixture.archive["path"])
        os.sync()
        stamps = [time.perf_counter()]
        check(subprocess.run(fetch, stderr=subprocess.PIPE), "curl in the pipeline")
        stamps.append(time.perf_counter())
        checkers = [subprocess.Popen(command, cwd=target, stderr=subprocess.PIPE)
                    for command in digests]
        for checker, command in zip(checkers, digests):
            _, errors = checker.communicate()
            if checker.returncode != 0:
                raise SystemExit(f"{' '.join(command)} failed: {errors.decode(errors='replace')}")
        stamps.append(time.perf_counter())
        check(subprocess.run(self.pinning + ["sync", "-f", target], stderr=subprocess.PIPE),
              "sync -f")
        stamps.append(time.perf_counter())
        os.makedirs(runtime)
        check(subprocess.run(self.pinning + ["bsdtar", "-xf", archive, "-C", runtime],
                             stderr=subprocess.PIPE), "bsdtar")
        stamps.append(time.perf_counter())
        steps = zip(("curl", f"{len(digests)} digest checks", "sync -f", "bsdtar"),
                    (later - earlier for earlier, later in zip(stamps, stamps[1:])))
        log("  pipeline: " + ", ".join(f"{name} {seconds:.2f} s" for name, seconds in steps))
        return stamps[-1] - stamps[0]

    def measure(self, label, run, sides):
        """Runs each side once, in an order that turns with the run number so that no side
        always finds the caches another left; answers {side: seconds}."""
        names = list(sides)
        turn = (run - 1) % len(names)
        order = names[turn:] + names[:turn]
        times = {name: sides[name]() for name in order}
        log(f"{label} run {run}: " + ", ".join(f"{name} {times[name]:.2f} s" for name in names))
        return times

    def cold_install(self):
        fixture = self.realistic
        fixture.serve()
        try:
            sides = {
                "launcher": lambda: self.cold_launcher_install(fixture, "P1-launcher"),
                "curl": lambda: self.curl_fetch(fixture, self.new_folder("P1-curl")),
                "pipeline": lambda: self.durable_pipeline(fixture, self.new_folder("P1-pipeline")),
            }
            times = self.series("P1", sides)
        finally:
            fixture.stop()
        ours = "launcher --prepare-minigame"
        return [report("P1 cold install", ours, times["launcher"],
                       f"curl --parallel --parallel-max {CONCURRENCY}", times["curl"], goal=1.0),
                report("P1 cold install", ours, times["launcher"],
                       "durable pipeline (curl, sha*sum -c, sync -f, bsdtar)", times["pipeline"])]

    def series(self, label, sides):
        times = {name: [] for name in sides}
        for run in range(1, self.args.runs + 1):
            for name, seconds in self.measure(label, run, sides).items():
                times[name].append(seconds)
        return times

    def recheck(self):
        fixture = self.realistic
        fixture.serve()
        try:
            if self.installed_home is None:
                self.cold_launcher_install(fixture, "P2-install")
            home = self.installed_home
            files = [os.path.join(self.instance(home), e["path"]) for e in fixture.wanted]
            archive = os.path.join(self.instance(home), fixture.archive["path"])
            sides = {"launcher": lambda: self.recheck_once(fixture, home),
                     "openssl": lambda: self.timed(["openssl", "dgst", "-sha256", *files],
                                                   "openssl", stdout=subprocess.DEVNULL),
                     # What no re-check can go below: the program's own start, and the one
                     # SHA-256 stream over the runtime archive, which no number of cores
                     # shortens.
                     "start": lambda: self.timed([self.args.launcher, "--version"], "--version",
                                                 env=self.launcher_environment(fixture, home),
                                                 stdout=subprocess.DEVNULL),
                     "archive": lambda: self.timed(["openssl", "dgst", "-sha256", archive],
                                                   "openssl", stdout=subprocess.DEVNULL)}
            times = self.series("P2", sides)
        finally:
            fixture.stop()
        floor = [start + digest for start, digest in zip(times["start"], times["archive"])]
        return [report("P2 re-check", "launcher --prepare-minigame", times["launcher"],
                       "openssl dgst -sha256", times["openssl"],
                       goal=0.55 if self.cores <= 2 else 0.45),
                report("P2 floor", "launcher --version + openssl dgst -sha256 of the runtime "
                       "archive alone", floor, "openssl dgst -sha256", times["openssl"])]

    def recheck_once(self, fixture, home):
        fixture.server.clear_log()
        seconds = self.run_launcher(fixture, home)
        requests = fixture.server.requests_logged()
        if len(requests) != 2:
            raise SystemExit(f"the re-check downloaded files: {requests[:5]}")
        return seconds

    def scaling(self):
        rows = []
        for fixture in self.scale:
            fixture.serve()
            try:
                sides = {
                    "launcher": lambda: self.run_launcher(
                        fixture, self.new_folder(fixture.profile + "-launcher")),
                    "curl": lambda: self.curl_fetch(
                        fixture, self.new_folder(fixture.profile + "-curl")),
                }
                rows.append((fixture, self.series("scale " + fixture.profile, sides)))
            finally:
                fixture.stop()
        return scale_table(rows)

    def finish(self):
        for fixture in self.fixtures:
            fixture.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)
        if not self.args.work:
            shutil.rmtree(self.work, ignore_errors=True)


def spread(times):
    return f"{min(times):.2f}-{max(times):.2f}"


def report(name, ours, our_times, baseline, baseline_times, goal=None):
    mine = statistics.median(our_times)
    theirs = statistics.median(baseline_times)
    ratio = mine / theirs
    verdict = ""
    if goal is not None:
        verdict = f" (goal <= {goal}: {'met' if ratio <= goal else 'NOT met'})"
    return (f"{name}: {ours} median {mine:.2f} s ({spread(our_times)}), {baseline} median "
            f"{theirs:.2f} s ({spread(baseline_times)}), ratio {ratio:.2f}{verdict}")


def scale_table(rows):
    """The cold install by number of files and by size: medians with min-max, the ratio of the
    medians, and the launcher's time per file and per GB."""
    lines = ["cold install by shape (medians, min-max in brackets; launcher / curl):",
             f"{'files':>6} {'MB':>6}  {'launcher s':<18} {'curl s':<18} {'ratio':>5}  "
             f"{'ms/file':>7} {'s/GB':>6}"]
    for fixture, times in rows:
        launcher = statistics.median(times["launcher"])
        curl = statistics.median(times["curl"])
        files = len(fixture.wanted)
        lines.append(f"{files:>6} {fixture.bytes / 1e6:>6.0f}  "
                     f"{cell(times['launcher']):<18} {cell(times['curl']):<18} "
                     f"{launcher / curl:>5.2f}  {launcher * 1000 / files:>7.2f} "
                     f"{launcher / (fixture.bytes / 1e9):>6.2f}")
    return lines


def cell(times):
    return f"{statistics.median(times):.2f} ({spread(times)})"


def main():
    parser = argparse.ArgumentParser(description="install benchmarks (see run.sh)")
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--support", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--runtime-format", choices=("tar.gz", "zip"), default="tar.gz")
    parser.add_argument("--work")
    parser.add_argument("--only", choices=("P1", "P2", "scale"))
    parser.add_argument("--cases", type=lambda text: text.split(","), default=list(SCALE_CASES),
                        help="scaling builds, comma-separated (files-N, mb-M)")
    parser.add_argument("--cpus", help="hold the measured programs to these CPUs (taskset -c)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    bench = Bench(args)
    try:
        bench.prepare()
        lines = []
        figures = bench.figures()
        if "P1" in figures:
            lines += bench.cold_install()
        if "P2" in figures:
            lines += bench.recheck()
        if "scale" in figures:
            lines += bench.scaling()
        for line in lines:
            log(line)
    finally:
        bench.finish()


if __name__ == "__main__":
    main()
