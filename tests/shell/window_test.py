#!/usr/bin/python3
"""The launcher's real window, driven through WebKit's own WebDriver.

Runs under xvfb-run and dbus-run-session (see CMakeLists.txt). Each test starts the test build
of the launcher with a private HOME and runtime folder; the test build serves the window tests'
own pages below velmoran://localhost/test/.
"""
import argparse
import fcntl
import http.server
import os
import pathlib
import select
import shlex
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium.webdriver.common.by import By
from Xlib import X, display as xdisplay

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
from driven_window import DrivenWindow, children_of, waiter  # noqa: E402
from stand_in_site import StandInSite  # noqa: E402

ARGS = None
# How long to wait for an event that a working launcher delivers at once: generous, because the
# machine is shared; a test never waits this long unless the launcher is broken.
EVENT_LIMIT = 120
# Bounds for a launcher that never reaches the driver and for one command of the session (a
# script may wait EVENT_LIMIT for the page).
SESSION_LIMIT = 90
COMMAND_LIMIT = 180
PAGE = "velmoran://localhost/test/"
START_FAILURE = "Не удалось запустить Velmoran Launcher: "
# The icon sizes desktops ask for; X11 window managers get no larger one (GDK drops those).
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
# The screen, then each layout the page asks for in turn with the window's (width, height, x, y)
# that follows: centred on the screen with the new size, whatever the size was before.
LAYOUT_STEPS = [
    ((1280, 800), [("catalog", (900, 620, 190, 90)), ("auth", (420, 600, 430, 100)),
                   ("catalog", (900, 620, 190, 90))]),
    ((800, 600), [("catalog", (800, 540, 0, 30)), ("auth", (420, 540, 190, 30))]),
    ((1920, 1080), [("catalog", (900, 620, 510, 230)), ("auth", (420, 600, 750, 240))]),
]


def start_driven_launcher(variables, log_folder):
    """WebKitWebDriver on a port of its own, and a session that starts the launcher."""
    window = DrivenWindow.start(ARGS.launcher, ["--automation"], variables,
                                pathlib.Path(log_folder) / "webdriver.log",
                                browser_name="Velmoran Launcher", session_limit=SESSION_LIMIT,
                                command_limit=COMMAND_LIMIT)
    window.driver.set_script_timeout(EVENT_LIMIT)
    return window


def open_probe(driver, page="bridge.html"):
    driver.get(PAGE + page)
    waiter(driver, EVENT_LIMIT).until(
        lambda d: d.execute_script("return window.outcomes.length") > 0)


def call(driver, command, args):
    """invoke() in the top frame; the outcome as the page's promise settles."""
    return driver.execute_async_script(
        "const done = arguments[2];"
        "window.record(window.invoke(arguments[0], arguments[1])).then(done);",
        command, args)


def launcher_window(connection, window=None):
    """The launcher's mapped top-level window (there is no window manager: a child of the
    root), watched for its configure events. With `window`, only the window of the launcher
    that its driver started: an earlier test's launcher may still be on the display."""
    pid_atom = connection.intern_atom("_NET_WM_PID")
    ours = window.launched() if window is not None else None
    for child in connection.screen().root.query_tree().children:
        if (child.get_attributes().map_state != X.IsViewable or
                child.get_wm_name() != "Velmoran Launcher"):
            continue
        if ours is not None:
            pid = child.get_full_property(pid_atom, X.AnyPropertyType)
            if pid is None or pid.value[0] not in ours:
                continue
        child.change_attributes(event_mask=X.StructureNotifyMask)
        connection.sync()
        return child
    raise AssertionError("no mapped window named Velmoran Launcher")


def wait_for_geometry(connection, window, expected):
    """The window's (width, height, x, y) once it equals `expected`, read again after every
    event the X server sends; what it was at the limit otherwise."""
    deadline = time.monotonic() + EVENT_LIMIT
    while True:
        while connection.pending_events():
            connection.next_event()
        geometry = window.get_geometry()
        seen = (geometry.width, geometry.height, geometry.x, geometry.y)
        left = deadline - time.monotonic()
        if seen == expected or left <= 0:
            return seen
        # The reply above may have brought events into the library's own queue, where a wait
        # on the socket would not see them.
        if connection.pending_events():
            continue
        select.select([connection.fileno()], [], [], left)


def icon_sizes(connection, window):
    """The (width, height) of every image in the window's _NET_WM_ICON, in order."""
    atom = connection.intern_atom("_NET_WM_ICON")
    reply = window.get_full_property(atom, X.AnyPropertyType)
    values = list(reply.value) if reply is not None else []
    sizes = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        sizes.append((width, height))
        values = values[2 + width * height:]
    return sizes


class Xvfb:
    """An X server of its own with one screen of the given size."""

    def __init__(self, width, height):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp"], pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as announced:
            number = announced.readline().strip()
        if not number:
            self.process.wait()
            raise RuntimeError("Xvfb ended before it announced its display")
        self.name = ":" + number

    def close(self):
        self.process.terminate()
        self.process.wait()


class StartupListener:
    """The startup-notification messages that clients broadcast on the root window."""

    def __init__(self):
        self.connection = xdisplay.Display()
        self.connection.screen().root.change_attributes(event_mask=X.PropertyChangeMask)
        self.begin = self.connection.intern_atom("_NET_STARTUP_INFO_BEGIN")
        self.more = self.connection.intern_atom("_NET_STARTUP_INFO")
        self.connection.sync()
        self.partial = b""
        self.messages = []

    def wait_for_removal(self, startup_id):
        """All messages seen until one ended the startup `startup_id` (or the limit passed)."""
        deadline = time.monotonic() + EVENT_LIMIT
        while startup_id not in self.removed() and time.monotonic() < deadline:
            while self.connection.pending_events():
                self.take(self.connection.next_event())
            if startup_id not in self.removed():
                select.select([self.connection.fileno()], [], [], deadline - time.monotonic())
        return self.messages

    def removed(self):
        """The ids of the "remove" messages: 'remove: KEY=VALUE …', values maybe quoted."""
        ids = []
        for message in self.messages:
            kind, _, fields = message.partition(":")
            if kind == "remove":
                values = dict(field.split("=", 1) for field in shlex.split(fields) if "=" in field)
                ids.append(values.get("ID"))
        return ids

    def take(self, event):
        if event.type != X.ClientMessage or event.client_type not in (self.begin, self.more):
            return
        if event.client_type == self.begin:
            self.partial = b""
        self.partial += bytes(event.data[1])
        if b"\0" in self.partial:  # a message ends with its first NUL
            self.messages.append(self.partial.split(b"\0")[0].decode())
            self.partial = b""

    def close(self):
        self.connection.close()


class Environment:
    """A private HOME, runtime folder and the test build's site values."""

    def __init__(self):
        self.folder = tempfile.TemporaryDirectory()
        self.home = os.path.join(self.folder.name, "home")
        self.runtime = os.path.join(self.folder.name, "run")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.variables = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "DISPLAY": os.environ.get("DISPLAY", ""),
            "XAUTHORITY": os.environ.get("XAUTHORITY", ""),
            "DBUS_SESSION_BUS_ADDRESS": os.environ.get("DBUS_SESSION_BUS_ADDRESS", ""),
            # Nothing here talks to the site; the address only has to be a valid one.
            "VELMORAN_TEST_SITE_BASE_URL": "https://127.0.0.1:9",
            "VELMORAN_TEST_TRUSTED_ROOTS": "/etc/ssl/certs/ca-certificates.crt",
            "VELMORAN_TEST_UPDATER_PUBKEY": ARGS.updater_key,
        }
        # A sanitizer build's launcher reports with the options the suite's run set.
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.variables[name] = os.environ[name]

    def settings_folder(self, home=None):
        return os.path.join(home or self.home, ".local/share/velmoran")

    def close(self):
        self.folder.cleanup()


class Recorder(http.server.BaseHTTPRequestHandler):
    """A loopback site that logs every request it gets."""

    requests = []

    def do_GET(self):
        Recorder.requests.append(self.path)
        body = b"<!doctype html><title>loopback</title><p>loopback page</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_):
        pass


class LauncherWindow(unittest.TestCase):
    """One launcher serves the whole class: each test first opens its probe page afresh, and
    none leaves the window in another state."""

    @classmethod
    def setUpClass(cls):
        cls.env = Environment()
        cls.window = start_driven_launcher(cls.env.variables, cls.env.folder.name)
        cls.driver = cls.window.driver

    @classmethod
    def tearDownClass(cls):
        cls.window.stop()
        cls.env.close()

    def open_probe(self, page="bridge.html"):
        open_probe(self.driver, page)

    def call(self, command, args):
        return call(self.driver, command, args)

    def test_window_maps_with_its_size_and_title(self):
        self.open_probe()
        size = self.driver.execute_script("return [window.innerWidth, window.innerHeight]")
        self.assertEqual(size, [420, 600])
        tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                              env=self.env.variables, check=True).stdout
        self.assertIn('"Velmoran Launcher"', tree)
        line = next(l for l in tree.splitlines() if '"Velmoran Launcher"' in l)
        self.assertIn("420x600", line)
        if ARGS.screenshot:
            # What the X server shows, once the page has drawn the bridge's answer.
            waiter(self.driver, EVENT_LIMIT).until(
                lambda d: d.find_element(By.ID, "version").text == "0.4.12")
            window_id = line.split()[0]
            subprocess.run(["import", "-window", window_id, ARGS.screenshot],
                           env=self.env.variables, check=True)

    def test_page_gets_the_version_through_invoke(self):
        self.open_probe()
        self.assertEqual(self.driver.execute_script("return window.outcomes[0]"),
                         {"ok": True, "value": "0.4.12", "kind": "string"})
        waiter(self.driver, EVENT_LIMIT).until(
            lambda d: d.find_element(By.ID, "version").text == "0.4.12")
        self.assertEqual(self.call("launcher_command", {"action": "appVersion", "input": None}),
                         {"ok": True, "value": "0.4.12", "kind": "string"})

    def test_refusals_reach_the_page_as_plain_text(self):
        self.open_probe()
        cases = [
            ("launcher_command", {"action": "noSuchAction"}, "Неизвестная команда."),
            ("launcher_command", {"action": "layout"}, "Неизвестный режим окна."),
            ("launcher_command", {"action": "website", "input": "help"}, "Неизвестная страница."),
            ("launcher_command", {"action": "installUpdate"},
             "Сначала проверьте обновления."),
            # Another command never reaches the dispatcher: not even "close" runs.
            ("plugin:window|close", {"action": "close"}, "Команда не найдена."),
            ("launcher_command", {"input": "close"},
             "Неверный вызов команды: нужно текстовое поле action."),
            # The name is the whole text: what follows a NUL still counts.
            ("launcher_command\u0000tail", {"action": "appVersion"}, "Команда не найдена."),
            ("launcher_command\u0000", {"action": "appVersion"}, "Команда не найдена."),
        ]
        for command, args, message in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(self.call(command, args),
                                 {"ok": False, "error": message, "kind": "string",
                                  "isError": False})
        self.assertEqual(self.driver.title, "bridge probe")

    def test_calls_from_anywhere_but_the_top_frame_never_reach_the_dispatcher(self):
        self.open_probe()
        # The top frame itself, posting past invoke() without the bridge's token.
        direct = self.driver.execute_async_script(
            "const done = arguments[0];"
            "window.webkit.messageHandlers.velmoran.postMessage("
            "  {c: 'launcher_command', a: {action: 'close'}})"
            "  .then(v => done({ok: true, v}), e => done({ok: false, e: String(e.message)}));")
        self.assertEqual(direct, {"ok": False, "e": "Недопустимый источник запроса."})

        self.driver.get(PAGE + "frames.html")
        child = self.driver.execute_async_script(
            "const done = arguments[0];"
            "const frame = document.getElementById('child');"
            "const wait = () => frame.contentWindow && frame.contentWindow.childOutcome"
            "  ? frame.contentWindow.childOutcome.then(done) : setTimeout(wait, 10);"
            "wait();")
        self.assertEqual(child, {"hasInvoke": "undefined", "ok": False,
                                 "error": "Недопустимый источник запроса."})
        # The data: frame was never loaded, so its request to close went nowhere; and a call
        # of the page's own still works, so the window is there.
        self.assertEqual(self.call("launcher_command", {"action": "appVersion"})["value"],
                         "0.4.12")

    def test_navigation_away_from_the_page_is_cancelled(self):
        self.open_probe()
        Recorder.requests = []
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            for address in ["http://127.0.0.1:%d/drive-the-bridge" % server.server_port,
                            "http://velmoran.localhost:%d/" % server.server_port,
                            "https://velmoran.ru/player",
                            "data:text/html,<title>data</title>"]:
                with self.subTest(address=address):
                    # The refusal happens before anything loads; two bridge round trips after
                    # the request give an accepted navigation time to replace the page, which
                    # would end the script or change the address below.
                    self.driver.execute_script("location.href = arguments[0]", address)
                    for _ in range(2):
                        self.assertEqual(
                            self.call("launcher_command", {"action": "appVersion"})["value"],
                            "0.4.12")
                    self.assertEqual(self.driver.current_url, PAGE + "bridge.html")
                    self.assertEqual(self.driver.title, "bridge probe")
            self.assertEqual(Recorder.requests, [])
        finally:
            server.shutdown()

    def test_window_carries_the_logo_in_the_icon_sizes_of_the_desktop(self):
        self.open_probe()
        connection = xdisplay.Display()
        try:
            sizes = icon_sizes(connection, launcher_window(connection, self.window))
        finally:
            connection.close()
        self.assertEqual(sorted(set(sizes)), [(size, size) for size in ICON_SIZES])

    def test_second_start_ends_its_startup_notice_in_the_running_copy(self):
        self.open_probe()
        listener = StartupListener()
        try:
            startup_id = "velmoran-test-%d_TIME%d" % (os.getpid(), 4242)
            second = subprocess.run([ARGS.launcher],
                                    env=dict(self.env.variables, DESKTOP_STARTUP_ID=startup_id),
                                    capture_output=True, text=True, timeout=EVENT_LIMIT)
            self.assertEqual(second.returncode, 0, second.stderr)
            # The desktop's spinner for that start stops only on this message.
            messages = listener.wait_for_removal(startup_id)
            self.assertIn(startup_id, listener.removed(), messages)
        finally:
            listener.close()

    def test_second_start_hands_over_and_brings_the_window_forward(self):
        self.open_probe()
        # A window of another program takes the focus first.
        helper = subprocess.Popen(
            [sys.executable, "-c",
             "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk\n"
             "w = Gtk.Window(title='focus thief'); w.set_default_size(200, 200)\n"
             "w.connect('focus-in-event', lambda *a: print('focused', flush=True))\n"
             "w.show_all(); w.present(); Gtk.main()"],
            env=self.env.variables, stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(helper.stdout.readline().strip(), "focused")
            waiter(self.driver, EVENT_LIMIT).until(
                lambda d: not d.execute_script("return document.hasFocus()"))
            other_home = os.path.join(self.env.folder.name, "other-home")
            os.makedirs(other_home)
            second = subprocess.run([ARGS.launcher], env=dict(self.env.variables, HOME=other_home),
                                    capture_output=True, text=True, timeout=EVENT_LIMIT)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(second.stdout, "")
            # It handed over before reading any setting: no folder of its own.
            self.assertFalse(os.path.exists(self.env.settings_folder(other_home)))
            waiter(self.driver, EVENT_LIMIT).until(
                lambda d: d.execute_script("return document.hasFocus()"))
        finally:
            helper.kill()
            helper.wait()


class ThemedIcon(unittest.TestCase):
    def test_the_icon_themes_logo_of_the_programs_name_comes_first(self):
        # An icon of a size the embedded list lacks, in a data folder the theme searches first.
        env = Environment()
        data = os.path.join(env.folder.name, "data")
        apps = os.path.join(data, "icons/hicolor/22x22/apps")
        os.makedirs(apps)
        subprocess.run(
            [sys.executable, "-c",
             "import sys, gi; gi.require_version('GdkPixbuf', '2.0')\n"
             "from gi.repository import GdkPixbuf\n"
             "p = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, 22, 22)\n"
             "p.fill(0x3366ccff); p.savev(sys.argv[1], 'png', [], [])",
             os.path.join(apps, "ru.velmoran.launcher.png")], check=True)
        window = start_driven_launcher(dict(env.variables, XDG_DATA_DIRS=data + ":/usr/share"),
                                       env.folder.name)
        connection = xdisplay.Display()
        try:
            open_probe(window.driver)
            sizes = icon_sizes(connection, launcher_window(connection, window))
        finally:
            connection.close()
            window.stop()
            env.close()
        self.assertIn((22, 22), sizes)


class LayoutOnScreens(unittest.TestCase):
    def test_each_layout_is_centred_with_its_new_size(self):
        for (width, height), steps in LAYOUT_STEPS:
            with self.subTest(screen="%dx%d" % (width, height)):
                self.check_screen(width, height, steps)

    def check_screen(self, width, height, steps):
        server = Xvfb(width, height)
        env = Environment()
        variables = dict(env.variables, DISPLAY=server.name)
        del variables["XAUTHORITY"]
        window = start_driven_launcher(variables, env.folder.name)
        driver = window.driver
        connection = None
        try:
            open_probe(driver)
            connection = xdisplay.Display(server.name)
            x_window = launcher_window(connection)
            before = "auth"
            for layout, expected in steps:
                with self.subTest(came_from=before, layout=layout):
                    self.assertEqual(call(driver, "launcher_command",
                                          {"action": "layout", "input": layout}),
                                     {"ok": True, "value": None, "kind": "object"})
                    self.assertEqual(wait_for_geometry(connection, x_window, expected), expected)
                before = layout
        finally:
            if connection is not None:
                connection.close()
            window.stop()
            env.close()
            server.close()


class SecondStartFacingASilentCopy(unittest.TestCase):
    def test_a_copy_that_holds_the_lock_but_never_answers_is_a_start_failure(self):
        env = Environment()
        # What a stopped or hung launcher leaves: the lock held, the socket listening, and
        # nobody accepting.
        lock = open(os.path.join(env.runtime, "ru.velmoran.launcher-sim"), "w")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX)
            listener.bind(os.path.join(env.runtime, "ru.velmoran.launcher-sic"))
            listener.listen(8)
            started = time.monotonic()
            done = subprocess.run([ARGS.launcher],
                                  env=dict(env.variables, VELMORAN_TEST_HAND_OVER_LIMIT_MS="300"),
                                  capture_output=True, text=True, timeout=EVENT_LIMIT)
            self.assertGreaterEqual(time.monotonic() - started, 0.3)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertTrue(done.stderr.startswith(START_FAILURE), done.stderr)
            self.assertIn("did not answer within 300 ms", done.stderr)
            self.assertEqual(done.stdout, "")
            self.assertFalse(os.path.exists(env.settings_folder()))
        finally:
            listener.close()
            lock.close()
            env.close()


class WithoutDisplay(unittest.TestCase):
    def test_start_fails_with_the_message_and_no_window(self):
        env = Environment()
        try:
            variables = dict(env.variables)
            del variables["DISPLAY"]
            del variables["XAUTHORITY"]
            done = subprocess.run([ARGS.launcher], env=variables, capture_output=True, text=True,
                                  timeout=EVENT_LIMIT)
            self.assertNotEqual(done.returncode, 0)
            self.assertTrue(done.stderr.startswith(START_FAILURE), done.stderr)
            self.assertEqual(done.stdout, "")
            self.assertFalse(os.path.exists(env.settings_folder()))
        finally:
            env.close()


class BridgeArgumentsAndPageAddresses(unittest.TestCase):
    """What the page may send through invoke(), and which addresses of the page the window
    shows: every call settles, and nothing the window accepts comes up blank."""

    setUpClass = classmethod(LauncherWindow.setUpClass.__func__)
    tearDownClass = classmethod(LauncherWindow.tearDownClass.__func__)
    open_probe = LauncherWindow.open_probe
    call = LauncherWindow.call

    def call_nested(self, depth):
        """invoke() with {action: appVersion, input: ...} nested `depth` levels deep in all."""
        return self.driver.execute_async_script(
            "const done = arguments[1];"
            "let input = null;"
            "for (let i = 1; i < arguments[0]; i++) input = [input];"
            "window.record(window.invoke('launcher_command', {action: 'appVersion', input}))"
            "  .then(done);",
            depth)

    def test_arguments_that_cannot_travel_are_refused_at_once(self):
        self.open_probe()
        refused = {"ok": False, "error": "Команда прервана.", "kind": "string", "isError": False}
        # 127 levels is as deep as the native side reads; WebKit never answers the deepest.
        for depth, outcome in [(127, {"ok": True, "value": "0.4.12", "kind": "string"}),
                               (128, refused), (30000, refused), (100000, refused)]:
            with self.subTest(depth=depth):
                self.assertEqual(self.call_nested(depth), outcome)
        cyclic = self.driver.execute_async_script(
            "const done = arguments[0];"
            "const input = []; input.push(input);"
            "window.record(window.invoke('launcher_command', {action: 'appVersion', input}))"
            "  .then(done);")
        self.assertEqual(cyclic, refused)
        # Text that only looks nested counts as text.
        brackets = "[" * 200 + "\\\"{"
        self.assertEqual(self.call("launcher_command", {"action": "appVersion", "input": brackets}),
                         {"ok": True, "value": "0.4.12", "kind": "string"})

    def test_other_spellings_of_the_page_address_are_not_shown(self):
        self.open_probe()
        for address in ["velmoran://user@localhost/test/bridge.html",
                        "velmoran://user:secret@localhost/test/frames.html",
                        "velmoran://localhost:8080/test/frames.html",
                        "velmoran://localhost:80/test/frames.html"]:
            with self.subTest(address=address):
                # An accepted navigation replaces the page while its two bridge round trips
                # are under way, which ends this script before it reports.
                stayed = self.driver.execute_async_script(
                    "const done = arguments[1];"
                    "location.href = arguments[0];"
                    "const version = () => window.invoke('launcher_command', {action: 'appVersion'});"
                    "version().then(version).then(v => done([v, location.href, document.title]));",
                    address)
                self.assertEqual(stayed, ["0.4.12", PAGE + "bridge.html", "bridge probe"])
        # The one spelling the window accepts is served, with its query and fragment.
        self.driver.get(PAGE + "frames.html?from=test#top")
        self.assertEqual(self.driver.current_url, PAGE + "frames.html?from=test#top")
        self.assertEqual(self.driver.title, "frames probe")


# What the page sees of a value: each object as its own members in their order, with the
# member's own value (never one read through a prototype), and whether its prototype is the
# plain one; arrays and scalars as they are.
DESCRIBE_VALUE = """
function describe(value) {
  if (Array.isArray(value)) return value.map(describe);
  if (value === null || typeof value !== 'object') return value;
  return {
    members: Object.getOwnPropertyNames(value).map(
        (name) => [name, describe(Object.getOwnPropertyDescriptor(value, name).value)]),
    plainPrototype: Object.getPrototypeOf(value) === Object.prototype,
  };
}
"""


def members(*pairs):
    """describe() of a plain object with these (name, value) members, in this order."""
    return {"members": [list(pair) for pair in pairs], "plainPrototype": True}


# The site's status body as sent, and what the page's invoke resolves with: objects have their
# members in ascending byte order of the names, as the native side writes them, and a member
# named "__proto__" is a member like any other.
SERVER_STATUS_CASES = [
    ('{"zeta": 1, "players": {"online": 7, "max": 100}, "__proto__": {"online": true},'
     ' "Alpha": ["b", {"y": 2, "x": 1}]}',
     {"ok": True, "value": members(
         ("Alpha", ["b", members(("x", 1), ("y", 2))]),
         ("__proto__", members(("online", True))),
         ("players", members(("max", 100), ("online", 7))),
         ("zeta", 1)), "online": False}),
    ('{"players": {"online": 3, "max": 20}, "online": true}',
     {"ok": True, "value": members(("online", True),
                                   ("players", members(("max", 20), ("online", 3)))),
      "online": True}),
    ("null", {"ok": True, "value": None, "online": False}),
    ('"down"', {"ok": True, "value": "down", "online": False}),
    ("{", {"ok": False, "error": "Неверный ответ сервера статуса.", "kind": "string"}),
]


class RepliesAsTheNativeSideWroteThem(unittest.TestCase):
    """The launcher against a stand-in site whose status body the test writes: the page gets
    the reply's JSON as the native side wrote it."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.env = Environment()
        cls.site = StandInSite(os.path.join(cls.env.folder.name, "site"))
        variables = dict(cls.env.variables, VELMORAN_TEST_SITE_BASE_URL=cls.site.base_url,
                         VELMORAN_TEST_TRUSTED_ROOTS=str(cls.site.ca))
        try:
            cls.window = start_driven_launcher(variables, cls.env.folder.name)
        except BaseException:
            cls.site.stop()
            cls.env.close()
            raise
        cls.driver = cls.window.driver

    @classmethod
    def tearDownClass(cls):
        cls.window.stop()
        cls.site.stop()
        cls.env.close()

    def server_status(self):
        """serverStatus through invoke(), as the page sees the outcome; `online` is what the
        page reads as status.online."""
        return self.driver.execute_async_script(
            DESCRIBE_VALUE +
            "const done = arguments[0];"
            "window.invoke('launcher_command', {action: 'serverStatus'}).then("
            "  (value) => done({ok: true, value: describe(value),"
            "                   online: value !== null && typeof value === 'object' &&"
            "                           value.online === true}),"
            "  (error) => done({ok: false, error, kind: typeof error}));")

    def test_server_status_reaches_the_page_as_the_native_json(self):
        open_probe(self.driver)
        for body, outcome in SERVER_STATUS_CASES:
            with self.subTest(body=body):
                self.site.update_script(routes={"/api/status.php": {
                    "body": body, "headers": [["Content-Type", "application/json"]]}})
                # The same answer on every call, not only on the first.
                for _ in range(3):
                    self.assertEqual(self.server_status(), outcome)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--webdriver", required=True)
    parser.add_argument("--updater-key", required=True)
    parser.add_argument("--screenshot")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
