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


def timed(command, **options):
    start = time.perf_counter()
    result = subprocess.run(command, **options)
    return time.perf_counter() - start, result


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = args.work or tempfile.mkdtemp(prefix="velmoran-bench-install-")
        os.makedirs(self.work, exist_ok=True)
        self.pki = os.path.join(self.work, "pki")
        self.fixture = os.path.join(self.work, "build")
        self.scratch = os.path.join(self.work, "scratch")

    def prepare(self):
        if not os.path.exists(os.path.join(self.pki, "server.pem")):
            subprocess.run([sys.executable, os.path.join(self.args.support, "testpki.py"),
                            self.pki], check=True)
        log("generating the build (kept for later runs with --work)...")
        subprocess.run([sys.executable, os.path.join(self.args.support, "build_fixture.py"),
                        "make", self.fixture, "--profile", "realistic", "--runtime-format",
                        self.args.runtime_format, "--reuse"], check=True)
        self.server = Nginx(os.path.join(self.work, "nginx"), os.path.join(self.fixture, "site"),
                            os.path.join(self.pki, "server.pem"),
                            os.path.join(self.pki, "server.key"))
        subprocess.run([sys.executable, os.path.join(self.args.support, "build_fixture.py"),
                        "publish", self.fixture, "--base-url", self.server.base_url], check=True)
        with open(os.path.join(self.fixture, "build.json")) as f:
            self.build = json.load(f)
        self.wanted = wanted_files(self.build)
        total = sum(f["size"] for f in self.wanted)
        archive = next(f for f in self.build["files"]
                       if f["path"] == self.build["runtime"]["linux"]["archive"])
        log(f"build: {len(self.wanted)} files for this machine, {total / 1e6:.0f} MB, "
            f"runtime archive {archive['size'] / 1e6:.0f} MB ({self.args.runtime_format}); "
            f"nginx at {self.server.base_url}")

    def launcher_environment(self, home):
        with open(os.path.join(self.fixture, "pubkey.txt")) as f:
            pubkey = f.read().strip()
        return {"PATH": "/usr/local/bin:/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": home,
                "VELMORAN_TEST_SITE_BASE_URL": self.server.base_url,
                "VELMORAN_TEST_TRUSTED_ROOTS": os.path.join(self.pki, "ca.pem"),
                "VELMORAN_TEST_UPDATER_PUBKEY": pubkey}

    def run_launcher(self, home):
        seconds, result = timed([self.args.launcher, "--prepare-minigame"],
                                env=self.launcher_environment(home), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        if result.returncode != 0:
            raise SystemExit("the launcher failed: " + result.stderr.decode(errors="replace"))
        return seconds

    def instance(self, home):
        return os.path.join(home, ".local/share/velmoran/instances/minigame")

    def fresh(self, name):
        folder = os.path.join(self.scratch, name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder

    def curl_fetch(self):
        target = self.fresh("curl")
        config = os.path.join(self.work, "curl.config")
        manifest = self.build["manifest_path"]
        with open(config, "w") as f:
            for url_path, output in ([(manifest, "manifest.json"),
                                      (manifest + ".sig", "manifest.json.sig")]
                                     + [(e["url_path"], e["path"]) for e in self.wanted]):
                f.write(f'url = "{self.server.base_url}/{url_path}"\n'
                        f'output = "{os.path.join(target, output)}"\n')
        seconds, result = timed(["curl", "--parallel", "--parallel-max", str(CONCURRENCY),
                                 "--cacert", os.path.join(self.pki, "ca.pem"), "--create-dirs",
                                 "--fail", "--silent", "--show-error", "--config", config],
                                stderr=subprocess.PIPE)
        if result.returncode != 0:
            raise SystemExit("curl failed: " + result.stderr.decode(errors="replace"))
        return seconds

    def cold_install(self):
        launcher, curl = [], []
        for run in range(1, self.args.runs + 1):
            # Alternate the order, so neither side always finds the caches the other left.
            order = ("launcher", "curl") if run % 2 else ("curl", "launcher")
            times = {}
            for side in order:
                if side == "launcher":
                    times[side] = self.run_launcher(self.fresh("home"))
                else:
                    times[side] = self.curl_fetch()
            launcher.append(times["launcher"])
            curl.append(times["curl"])
            log(f"P1 run {run}: launcher {times['launcher']:.2f} s, curl {times['curl']:.2f} s")
        return report("P1 cold install", "launcher --prepare-minigame", launcher,
                      f"curl --parallel --parallel-max {CONCURRENCY}", curl, goal=1.0)

    def recheck(self):
        home = os.path.join(self.scratch, "home")
        if not os.path.exists(os.path.join(self.instance(home), ".velmoran-installed.json")):
            self.run_launcher(self.fresh("home"))
        files = [os.path.join(self.instance(home), e["path"]) for e in self.wanted]
        launcher, openssl = [], []
        for run in range(1, self.args.runs + 1):
            self.server.clear_log()
            launcher_time = self.run_launcher(home)
            requests = self.server.requests_logged()
            if len(requests) != 2:
                raise SystemExit(f"the re-check downloaded files: {requests[:5]}")
            openssl_time, result = timed(["openssl", "dgst", "-sha256", *files],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if result.returncode != 0:
                raise SystemExit("openssl failed: " + result.stderr.decode(errors="replace"))
            launcher.append(launcher_time)
            openssl.append(openssl_time)
            log(f"P2 run {run}: launcher {launcher_time:.2f} s, openssl {openssl_time:.2f} s")
        return report("P2 re-check", "launcher --prepare-minigame", launcher,
                      "openssl dgst -sha256", openssl, goal=0.5)

    def finish(self):
        if hasattr(self, "server"):
            self.server.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)
        if not self.args.work:
            shutil.rmtree(self.work, ignore_errors=True)


def report(name, ours, our_times, baseline, baseline_times, goal):
    mine = statistics.median(our_times)
    theirs = statistics.median(baseline_times)
    ratio = mine / theirs
    verdict = "met" if ratio <= goal else "NOT met"
    return (f"{name}: {ours} median {mine:.2f} s, {baseline} median {theirs:.2f} s, "
            f"ratio {ratio:.2f} (goal <= {goal}: {verdict})")


def main():
    parser = argparse.ArgumentParser(description="install benchmarks (see run.sh)")
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--support", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--runtime-format", choices=("tar.gz", "zip"), default="tar.gz")
    parser.add_argument("--work")
    parser.add_argument("--only", choices=("P1", "P2"))
    args = parser.parse_args()
    bench = Bench(args)
    try:
        bench.prepare()
        lines = []
        if args.only in (None, "P1"):
            lines.append(bench.cold_install())
        if args.only in (None, "P2"):
            lines.append(bench.recheck())
        for line in lines:
            log(line)
    finally:
        bench.finish()


if __name__ == "__main__":
    main()
