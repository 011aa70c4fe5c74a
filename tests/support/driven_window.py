"""A program's window under WebKit's own WebDriver, started so that a hang fails fast.

    window = DrivenWindow.start(binary, arguments, environment, log_path,
                                browser_name=..., session_limit=..., command_limit=...)
    window.driver      the selenium session
    window.launched()  the processes the driver started (the program)
    window.stop()
    waiter(driver, limit)  a WebDriverWait that looks again often

WebKitWebDriver is started here on a port probed free, and a port someone else bound meanwhile
makes it end at once: it is then started again on another. The session start waits for the
program to reach the driver through the inspector server the driver gives it (the variable
WEBKIT_INSPECTOR_SERVER, which every process the program starts inherits, so a copy it restarts
asks for the same port and is refused it). A program that could not open that server is seen in
the driver's log and started again at once; one that never connects fails after `session_limit`
with the log. Every later command of the session is bounded by `command_limit`.

Used from the test's main thread only (the session start runs on a helper thread it joins).
"""
import http.client
import json
import os
import signal
import socket
import subprocess
import threading
import time

from selenium import webdriver
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options

WEBDRIVER = "WebKitWebDriver"
INSPECTOR_REFUSED = "Failed to start remote inspector server"
DRIVER_ATTEMPTS = 5   # ports taken between the probe and the driver's own bind
SESSION_ATTEMPTS = 3  # programs that could not open their inspector server
POLL_SECONDS = 0.02   # how often a wait looks again at what it waits for


def waiter(driver, limit):
    """A WebDriverWait that looks again every POLL_SECONDS (selenium's default is half a
    second, which every wait would lose on average a quarter of)."""
    return WebDriverWait(driver, limit, poll_frequency=POLL_SECONDS)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def children_of(pid):
    """The processes whose parent is `pid`."""
    found = set()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/status", encoding="utf-8") as status:
                for line in status:
                    if line.startswith("PPid:"):
                        if int(line.split()[1]) == pid:
                            found.add(int(entry))
                        break
        except OSError:
            continue
    return found


def kill(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class DriverStartFailure(AssertionError):
    pass


def tail(path, characters=4000):
    try:
        return path.read_text(errors="replace")[-characters:]
    except OSError:
        return ""


def written_since(path, offset):
    with open(path, "rb") as log:
        log.seek(offset)
        return log.read().decode(errors="replace")


def driver_ready(port):
    """True once the WebDriver at `port` answers its status as a WebDriver does."""
    try:
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        connection.request("GET", "/status")
        answer = json.loads(connection.getresponse().read())
        connection.close()
        return isinstance(answer, dict) and "ready" in answer.get("value", {})
    except (OSError, ValueError, http.client.HTTPException):
        return False


def start_driver(environment, log_path, limit):
    """WebKitWebDriver listening on a port of its own: (process, port)."""
    for _ in range(DRIVER_ATTEMPTS):
        port = free_port()
        with open(log_path, "ab") as log:
            process = subprocess.Popen([WEBDRIVER, f"--port={port}"], env=environment,
                                       stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        deadline = time.monotonic() + limit
        while process.poll() is None and time.monotonic() < deadline:
            # An answer counts only while our driver runs: another server on the port would
            # answer too, but then our driver could not bind it and ends.
            if driver_ready(port) and process.poll() is None:
                return process, port
            time.sleep(POLL_SECONDS)
        if process.poll() is None:
            process.kill()
            process.wait()
            raise DriverStartFailure(f"WebKitWebDriver did not listen within {limit} s:\n"
                                     + tail(log_path))
        # it ended: its port was taken meanwhile; another one
    raise DriverStartFailure("WebKitWebDriver found no free port:\n" + tail(log_path))


class DrivenWindow:
    def __init__(self, driver_process, driver):
        self.driver_process = driver_process
        self.driver = driver

    @classmethod
    def start(cls, binary, arguments, environment, log_path, *, browser_name, session_limit,
              command_limit):
        # Each HTTP request of the session ends after command_limit: a script that waits for
        # the page (its own timeout is the caller's, below this) or a command the driver lost.
        RemoteConnection.set_timeout(command_limit)
        options = Options()
        options.binary_location = str(binary)
        for argument in arguments:
            options.add_argument(argument)
        # the driver matches it against the name the program gives its automation session
        options.set_capability("browserName", browser_name)
        for _ in range(SESSION_ATTEMPTS):
            driver_process, port = start_driver(environment, log_path, session_limit)
            log_start = log_path.stat().st_size
            outcome = {}

            def open_session():
                try:
                    outcome["driver"] = webdriver.Remote(
                        command_executor=f"http://127.0.0.1:{port}", options=options)
                except Exception as error:  # reported by the waiting thread
                    outcome["error"] = error

            opener = threading.Thread(target=open_session, daemon=True)
            opener.start()
            deadline = time.monotonic() + session_limit
            refused = False
            while opener.is_alive() and time.monotonic() < deadline:
                refused = INSPECTOR_REFUSED in written_since(log_path, log_start)
                if refused or driver_process.poll() is not None:
                    break
                opener.join(POLL_SECONDS)
            if "driver" in outcome:
                return cls(driver_process, outcome["driver"])
            hung = opener.is_alive()
            # No session: the program, then the driver, go; a pending request ends with them.
            kill(children_of(driver_process.pid))
            driver_process.kill()
            driver_process.wait()
            opener.join(command_limit)
            if refused:
                continue  # its inspector port was taken: a new driver gives another
            why = f"no session within {session_limit} s" if hung else outcome.get("error")
            raise DriverStartFailure(f"the window of {binary} never reached WebKitWebDriver "
                                     f"({why}); the driver's log:\n" + tail(log_path))
        raise DriverStartFailure(f"{binary} could not open its inspector server "
                                 f"{SESSION_ATTEMPTS} times; the driver's log:\n"
                                 + tail(log_path))

    def launched(self):
        return children_of(self.driver_process.pid)

    def stop(self):
        """Ends the session, the driver and the program it started."""
        launched = self.launched()
        try:
            self.driver.quit()
        except Exception:  # the window may be gone already, and the session with it
            pass
        self.driver_process.terminate()
        self.driver_process.wait()
        kill(launched)
