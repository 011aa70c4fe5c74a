"""The stand-in community website for the window tests: site_server.py on loopback with a test
authority made for it, a script the test rewrites between requests, and a log of every request.

    site = StandInSite(folder)   # folder/pki, folder/site.json, folder/requests.log
    site.update_script(routes={...}); site.hold(target, gate); site.open_gate(gate)
    site.requests() -> ["GET /path", ...]; site.stop()

Used from the test's main thread only; the server runs in a process of its own.
"""
import json
import pathlib
import subprocess
import sys

import server_log

SUPPORT = pathlib.Path(__file__).resolve().parent
PYTHON = sys.executable


class StandInSite:
    """site_server.py with the test authority's certificate, answering what the script says."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.pki = self.folder / "pki"
        self.pki.mkdir(parents=True)
        subprocess.run([PYTHON, str(SUPPORT / "testpki.py"), str(self.pki)], check=True)
        self.ca = self.pki / "ca.pem"
        self.script_path = self.folder / "site.json"
        self.log = self.folder / "requests.log"
        self.script = {}
        self.write_script()
        self.process = subprocess.Popen(
            [PYTHON, str(SUPPORT / "site_server.py"), "--cert", str(self.pki / "server.pem"),
             "--key", str(self.pki / "server.key"), "--script", str(self.script_path),
             "--log", str(self.log)],
            stdout=subprocess.PIPE, text=True)
        first = self.process.stdout.readline().split()
        if len(first) != 2 or first[0] != "PORT":
            self.stop()
            raise RuntimeError("the stand-in site did not start")
        self.base_url = "https://127.0.0.1:" + first[1]
        self.gates = []

    # ------------------------------------------------------------------ the script
    def write_script(self):
        self.script_path.write_text(json.dumps(self.script, ensure_ascii=False),
                                    encoding="utf-8")

    def set_script(self, script):
        """Replaces the whole script; the next request reads it."""
        self.script = script
        self.write_script()

    def update_script(self, **values):
        """Sets these members of the script (routes=..., login_error=...), keeping the rest."""
        self.script.update(values)
        self.write_script()

    def serve_folder(self, root, prefix="/"):
        """Routes every file below `root` at prefix + its relative path, added to the script."""
        routes = self.script.setdefault("routes", {})
        root = pathlib.Path(root)
        for path in sorted(root.rglob("*")):
            if path.is_file():
                routes[prefix + path.relative_to(root).as_posix()] = {"body_file": str(path)}
        self.write_script()

    def hold(self, target, gate):
        """The answer to `target` waits until open_gate(gate); stop() opens every gate."""
        self.script["routes"][target]["wait_for"] = str(gate)
        self.gates.append(pathlib.Path(gate))
        self.write_script()

    @staticmethod
    def open_gate(gate):
        pathlib.Path(gate).write_text("open", encoding="utf-8")

    # ------------------------------------------------------------------ the log
    def logged_requests(self):
        """Each request so far as the log holds it (method, target, headers), oldest first."""
        return [json.loads(line) for line in server_log.whole_lines(self.log)]

    def requests(self):
        """Each request so far as "METHOD target", oldest first: what a failure prints."""
        return [f"{entry['method']} {entry['target']}" for entry in self.logged_requests()]

    def requested(self, target):
        return any(entry["target"] == target for entry in self.logged_requests())

    def stop(self):
        for gate in self.gates:
            self.open_gate(gate)
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
