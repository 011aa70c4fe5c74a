#!/usr/bin/python3
"""The launcher updating itself through its real window, against the stand-in site.

    python3 self_update_window_test.py --launcher PATH --next-launcher PATH --next-version V

Runs under xvfb-run and dbus-run-session (see CMakeLists.txt). Each case copies the test build
of the launcher into a program folder of its own, publishes a release signed with a minisign key
made for the run on the stand-in site, and has WebKitWebDriver start the copy: the page checks
for updates at load and installs what it finds, as it does for a player. The releases are real
programs: `--next-launcher` is the test build made again with the version raised.
"""
import argparse
import hashlib
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.common.exceptions import WebDriverException
from selenium.webdriver.common.by import By

TESTS = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TESTS / "support"))
from driven_window import DrivenWindow, POLL_SECONDS, waiter  # noqa: E402
from minisign_key import make_key  # noqa: E402
from stand_in_site import StandInSite  # noqa: E402

RELEASE_TOOL = TESTS.parent / "scripts" / "make-release"
PYTHON = sys.executable
# An upper bound for a step that fails, not a pace for one that works.
STEP_LIMIT_SECONDS = 120
# Bounds for a launcher that never reaches the driver and for one command of the session.
SESSION_LIMIT_SECONDS = 90
COMMAND_LIMIT_SECONDS = 180
# A main loop left watching a closed descriptor would spin on a core: over this window an idle
# launcher uses next to nothing, a spinning one most of it.
IDLE_WINDOW_SECONDS = 2.0
INSTALL_FAILED = "Не удалось установить обновление. Закройте другие копии лаунчера и повторите."
PROGRAM = "velmoran-launcher"
PAGE_READER = b"velmoran-page-reader"

ARGS = None


def digest(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def wait_until(condition, what, limit=STEP_LIMIT_SECONDS):
    """Polls a condition that the system under test makes true by itself (a process ending, a
    request arriving); the limit only bounds a broken run."""
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("never happened: " + what)
        time.sleep(POLL_SECONDS)


def processes_running(program):
    """The launchers whose executable is the file at `program` (or was, before it was
    replaced); the page-reading helper, the same file started under its own name, is not one."""
    found = []
    target = str(program)
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            exe = os.readlink(entry / "exe")
            name = (entry / "cmdline").read_bytes().split(b"\0")[0]
        except OSError:
            continue
        if os.path.basename(name) == PAGE_READER:
            continue
        if exe == target or exe == target + " (deleted)":
            found.append(int(entry.name))
    return found


def cpu_seconds(pid):
    fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class ReleaseSite(StandInSite):
    """The stand-in site serving the launcher's release folder, signed with a key of its own."""

    def __init__(self, folder):
        super().__init__(folder)
        self.key = self.folder / "release.key"
        self.public_key = self.folder / "release.pub"
        self.public_key_base64 = make_key(self.public_key, self.key)

    def publish(self, package, version):
        """Makes and serves the release of `package` as `version`."""
        out = self.folder / ("release-" + version)
        url_base = self.base_url + "/downloads/launcher"
        subprocess.run([PYTHON, str(RELEASE_TOOL), "--executable", str(package), "--version",
                        version, "--secret-key", str(self.key), "--url-base", url_base,
                        "--out", str(out)], check=True, stdout=subprocess.DEVNULL)
        self.set_script({})
        self.serve_folder(out, "/downloads/launcher/")

    def update_checks_by(self, user_agent):
        """How many release-manifest requests came from that user agent."""
        count = 0
        for request in self.logged_requests():
            headers = {name.lower(): value for name, value in request["headers"]}
            if (request["target"] == "/downloads/launcher/latest.json"
                    and headers.get("user-agent") == user_agent):
                count += 1
        return count


class SelfUpdateThroughTheWindow(unittest.TestCase):
    def setUp(self):
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="self-update-"))
        self.addCleanup(shutil.rmtree, self.work, ignore_errors=True)
        self.site = ReleaseSite(self.work)
        self.addCleanup(self.site.stop)
        self.app = self.work / "app"
        self.app.mkdir()
        self.program = self.app / PROGRAM
        shutil.copy2(ARGS.launcher, self.program)
        self.original = digest(self.program)
        home = self.work / "home"
        runtime = self.work / "run"
        home.mkdir()
        runtime.mkdir(mode=0o700)
        self.player_copy = home / ".local/share/velmoran/launcher" / PROGRAM
        self.environment = {
            "PATH": "/usr/bin:/bin",
            "HOME": str(home),
            "XDG_RUNTIME_DIR": str(runtime),
            "DISPLAY": os.environ.get("DISPLAY", ""),
            "XAUTHORITY": os.environ.get("XAUTHORITY", ""),
            "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""),
            "VELMORAN_TEST_SITE_BASE_URL": self.site.base_url,
            "VELMORAN_TEST_TRUSTED_ROOTS": str(self.site.ca),
            "VELMORAN_TEST_UPDATER_PUBKEY": self.site.public_key_base64,
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.environment[name] = os.environ[name]
        self.window = None
        self.addCleanup(self.end_everything)

    # ---------------------------------------------------------------- the launcher
    def start_window(self, program=None):
        """The program in a WebDriver session; its page checks for updates at once."""
        self.window = DrivenWindow.start(
            program or self.program, ["--automation"], self.environment,
            self.work / "webdriver.log", browser_name="Velmoran Launcher",
            session_limit=SESSION_LIMIT_SECONDS, command_limit=COMMAND_LIMIT_SECONDS)
        self.driver = self.window.driver
        return wait_until(lambda: processes_running(program or self.program), "the launcher runs")[0]

    def run_program(self, *arguments, limit=60):
        return subprocess.run([str(self.program), *arguments], env=self.environment,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=limit)

    def notice_text(self):
        try:
            return self.driver.find_element(By.ID, "update-message").text
        except WebDriverException:
            return ""

    def end_everything(self):
        if self.window is not None:
            self.window.stop()
        for program in (self.program, self.player_copy):
            for pid in processes_running(program):
                os.kill(pid, signal.SIGKILL)

    def expect_new_version_window(self, program):
        """The new program runs from `program` and its page asked for updates as itself."""
        agent = "Velmoran-Launcher/" + ARGS.next_version
        wait_until(lambda: self.site.update_checks_by(agent) > 0, "the new version's page loaded")
        self.assertTrue(processes_running(program))
        for pid in processes_running(program):
            os.kill(pid, signal.SIGTERM)

    def expect_refused_and_still_first_copy(self, first):
        waiter(self.driver, STEP_LIMIT_SECONDS).until(
            lambda d: self.notice_text() == INSTALL_FAILED, "the install was never refused")
        self.assertEqual(digest(self.program), self.original)
        self.assertEqual(sorted(p.name for p in self.app.iterdir()), [PROGRAM])
        self.assertFalse(self.player_copy.exists())
        # Idle again, not spinning on a core.
        before = cpu_seconds(first)
        time.sleep(IDLE_WINDOW_SECONDS)
        self.assertLess(cpu_seconds(first) - before, IDLE_WINDOW_SECONDS / 2)
        # Still the first copy: a second start hands over to it and ends.
        second = self.run_program()
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertEqual(processes_running(self.program), [first])

    # ---------------------------------------------------------------- the cases
    def test_the_next_version_installs_restarts_and_opens_its_window(self):
        self.site.publish(ARGS.next_launcher, ARGS.next_version)
        first = self.start_window()
        wait_until(lambda: first not in processes_running(self.program), "the old copy ended")
        self.expect_new_version_window(self.program)
        self.assertEqual(self.run_program("--version").stdout,
                         "Velmoran Launcher " + ARGS.next_version + "\n")
        self.assertEqual(sorted(p.name for p in self.app.iterdir()), [PROGRAM])

    def test_a_signed_package_that_is_not_a_program_is_refused_before_the_switch(self):
        package = self.work / "not-a-program"
        package.write_bytes(b"\x7fELF but not really a program\n")
        self.site.publish(package, ARGS.next_version)
        first = self.start_window()
        self.expect_refused_and_still_first_copy(first)

    def test_a_start_that_fails_after_the_switch_puts_the_old_program_back(self):
        package = self.work / "fails-to-start"
        package.write_text("#!/bin/sh\n[ \"$1\" = --version ] && echo 'Velmoran Launcher "
                           + ARGS.next_version + "' && exit 0\nexit 1\n", encoding="utf-8")
        self.site.publish(package, ARGS.next_version)
        first = self.start_window()
        self.expect_refused_and_still_first_copy(first)

    def test_a_read_only_program_folder_installs_to_the_players_copy(self):
        self.make_program_folder_read_only()
        self.site.publish(ARGS.next_launcher, ARGS.next_version)
        first = self.start_window()
        wait_until(lambda: first not in processes_running(self.program), "the old copy ended")
        self.expect_new_version_window(self.player_copy)
        self.assertEqual(digest(self.program), self.original)
        # The next start of the program runs the player's copy.
        self.assertEqual(self.run_program("--version").stdout,
                         "Velmoran Launcher " + ARGS.next_version + "\n")

    def test_a_program_replaced_on_disk_while_it_runs_installs_to_the_players_copy(self):
        self.site.publish(ARGS.next_launcher, ARGS.next_version)
        # The site holds nothing until the program's file has been replaced under it.
        gate = self.work / "replaced"
        for target in list(self.site.script["routes"]):
            self.site.hold(target, gate)
        first = self.start_window()
        replacement = self.app / "replacement"
        shutil.copy2(ARGS.launcher, replacement)
        os.rename(replacement, self.program)
        replaced = digest(self.program)
        self.site.open_gate(gate)
        wait_until(lambda: not pathlib.Path(f"/proc/{first}").exists(), "the old copy ended")
        self.expect_new_version_window(self.player_copy)
        self.assertEqual(digest(self.program), replaced)
        self.assertEqual(sorted(p.name for p in self.app.iterdir()), [PROGRAM])

    def test_a_players_copy_older_than_the_program_is_removed_at_start(self):
        self.player_copy.parent.mkdir(parents=True)
        self.player_copy.write_text("#!/bin/sh\necho 'Velmoran Launcher 0.0.1'\n",
                                    encoding="utf-8")
        self.player_copy.chmod(0o755)
        own = self.run_program("--version")
        self.assertEqual(own.returncode, 0)
        self.assertNotEqual(own.stdout, "Velmoran Launcher 0.0.1\n")
        self.assertFalse(self.player_copy.exists())

    def make_program_folder_read_only(self):
        if os.geteuid() == 0:
            # root writes through file modes: a read-only mount is read-only for it too
            subprocess.run(["mount", "--bind", str(self.app), str(self.app)], check=True)
            self.addCleanup(subprocess.run, ["umount", "-l", str(self.app)], check=False)
            subprocess.run(["mount", "-o", "remount,bind,ro", str(self.app)], check=True)
        else:
            self.app.chmod(0o555)
            self.addCleanup(self.app.chmod, 0o755)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--next-launcher", required=True)
    parser.add_argument("--next-version", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
