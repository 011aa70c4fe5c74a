"""The demo's world on this machine: the stand-in community website on 127.0.0.1 with a test
certificate authority, a demo account, and a signed game build whose Java runtime is real (made
with jlink from the JDK here) and whose game is a tiny program that prints what it was given.

Used by scripts/demo (a newcomer plays the whole road by hand) and tools/screenshots (the
README's pictures). Nothing here leaves the machine, and only the test build of the launcher,
velmoran-launcher-testsite, can be pointed at it.
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
SUPPORT = REPOSITORY / "tests" / "support"
GAME_LAUNCH = REPOSITORY / "tests" / "game_launch"
PYTHON = sys.executable

DEMO_LOGIN = "demo"
DEMO_PASSWORD = "velmoran"
DEMO_PLAYER = "Demo_Player"


def run_quietly(command):
    completed = subprocess.run([str(part) for part in command], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
    if completed.returncode != 0:
        sys.stderr.write(completed.stdout)
        raise SystemExit(f"demo: {pathlib.Path(str(command[1])).name} failed")


class DemoSite:
    """The site server with the build under its routes. Call start(), then stop() at the end."""

    def __init__(self, folder, prepared=None, log_requests=False):
        self.folder = pathlib.Path(folder).resolve()
        # The log holds each request whole, a typed password too: only for the scripted road,
        # never for a person at the demo's window.
        self.log_requests = log_requests
        # The runtime and game made by jlink and javac; a test run shares one (the game launch
        # tests' fixture), the demo keeps its own below the folder.
        self.prepared = pathlib.Path(prepared).resolve() if prepared else self.folder / "prepared"
        self.process = None
        self.base_url = None
        self.public_key = None

    # ------------------------------------------------------------------ set-up
    def start(self):
        # A fresh site every run; the prepared runtime and game (the slow part) are kept.
        for name in ("pki", "build", "site.json", "requests.jsonl"):
            target = self.folder / name
            if target.is_dir():
                shutil.rmtree(target)
            elif target.exists():
                target.unlink()
        (self.folder / "pki").mkdir(parents=True)
        run_quietly([PYTHON, SUPPORT / "testpki.py", self.folder / "pki"])
        self._prepare_game()
        self.script_path.write_text("{}", encoding="utf-8")
        command = [PYTHON, str(SUPPORT / "site_server.py"),
                   "--cert", str(self.folder / "pki/server.pem"),
                   "--key", str(self.folder / "pki/server.key"), "--script", str(self.script_path)]
        if self.log_requests:
            command += ["--log", str(self.request_log)]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline().split()
        if len(first) != 2 or first[0] != "PORT":
            self.stop()
            raise SystemExit("demo: the stand-in site did not start")
        self.base_url = "https://127.0.0.1:" + first[1]
        self._publish_build()
        return self

    @property
    def script_path(self):
        return self.folder / "site.json"

    @property
    def request_log(self):
        return self.folder / "requests.jsonl"

    def requests_seen(self):
        """Each request the site has received so far, as "METHOD /path", oldest first (with
        log_requests)."""
        if not self.request_log.is_file():
            return []
        seen = []
        # Whole lines only: the site may be writing the last one still.
        for line in self.request_log.read_bytes().decode("utf-8", "replace").split("\n")[:-1]:
            entry = json.loads(line)
            seen.append(f"{entry['method']} {entry['target']}")
        return seen

    def _prepare_game(self):
        prepared = self.prepared
        if not (prepared / "game.jar").exists() or not (prepared / "runtime.tar.gz").exists():
            print("demo: making a small Java runtime with jlink and the stand-in game…",
                  flush=True)
            run_quietly([PYTHON, GAME_LAUNCH / "make_launch_build.py", "prepare", prepared,
                         "--source", GAME_LAUNCH / "StandInGame.java"])
        run_quietly([PYTHON, GAME_LAUNCH / "make_launch_build.py", "make", self.folder / "build",
                     "--prepared", prepared])

    def _publish_build(self):
        build = self.folder / "build"
        run_quietly([PYTHON, SUPPORT / "build_fixture.py", "publish", build,
                     "--base-url", self.base_url])
        site_root = build / "site"
        routes = {"/" + path.relative_to(site_root).as_posix(): {"body_file": str(path)}
                  for path in sorted(site_root.rglob("*")) if path.is_file()}
        script = {
            "users": {DEMO_LOGIN: {"password": DEMO_PASSWORD, "name": DEMO_PLAYER}},
            "routes": routes,
        }
        self.script_path.write_text(json.dumps(script, ensure_ascii=False), encoding="utf-8")
        self.public_key = (build / "pubkey.txt").read_text(encoding="utf-8").strip()

    def hold_runtime_until(self, gate):
        """Answers the Java runtime archive only once the file `gate` exists."""
        script = json.loads(self.script_path.read_text(encoding="utf-8"))
        for target, answer in script["routes"].items():
            if target.startswith("/files/runtime/"):
                answer["wait_for"] = str(gate)
        self.script_path.write_text(json.dumps(script, ensure_ascii=False), encoding="utf-8")

    # ------------------------------------------------------------------ the launcher's side
    def launcher_environment(self, home):
        """The environment of the test build: the caller's display and session, a HOME of its
        own (so the demo never touches the player's real files) and this site."""
        environment = dict(os.environ)
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"):
            environment.pop(name, None)
        environment.update({
            "HOME": str(home),
            "VELMORAN_TEST_SITE_BASE_URL": self.base_url,
            "VELMORAN_TEST_TRUSTED_ROOTS": str(self.folder / "pki/ca.pem"),
            "VELMORAN_TEST_UPDATER_PUBKEY": self.public_key,
        })
        return environment

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait()
        self.process = None
