"""The real page in the real window: the test build of the launcher under WebKit's own WebDriver.

    python3 page_window_test.py --launcher PATH --display :N [--screenshots DIR]

Run on a session bus with a Secret Service (CTest: the keyring wrapper, which clears the
display variables, inside xvfb-run; hence the display is passed by name). It starts the stand-in website with a generated, signed game build on loopback, has
WebKitWebDriver start the launcher with --automation, and plays one player's road through the
page: sign in, see the workspace with the player's name, install with the progress bar moving,
sign out. The build's largest file is held back by the site until the test has seen the bar
between 0 and 100 %, so the moving bar is seen for certain, not by luck of timing.
Screenshots of both screens go to --screenshots (kept out of the repository).
"""
import argparse
import fcntl
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.common.by import By

SUPPORT = pathlib.Path(__file__).resolve().parent.parent / "support"
sys.path.insert(0, str(SUPPORT))
from driven_window import DrivenWindow, waiter  # noqa: E402
from stand_in_site import StandInSite  # noqa: E402
from covered_controls import CONTROLS_UNDER_THE_NOTICE  # noqa: E402

PYTHON = sys.executable
# An upper bound for a step that fails, not a pace for one that works: each wait ends as soon
# as the page shows what it waits for.
STEP_LIMIT_SECONDS = 120
# Bounds for a launcher that never reaches the driver and for one command of the session.
SESSION_LIMIT_SECONDS = 90
COMMAND_LIMIT_SECONDS = 180
GATED_FILE = "/files/runtime/java-25-linux.tar.gz"
SERVER_STATUS_PATH = "/api/status.php"
# How long the launcher waits for a keyring that does not answer, in the case that freezes it.
KEYRING_DEADLINE_MS = 6000

ARGS = None


class PageInWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One site and one signed build serve both cases: each case sets the script afresh.
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="page-window-"))
        cls.site = StandInSite(cls.work)
        build = cls.work / "build"
        subprocess.run([PYTHON, str(SUPPORT / "build_fixture.py"), "make", str(build),
                        "--profile", "small"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([PYTHON, str(SUPPORT / "build_fixture.py"), "publish", str(build),
                        "--base-url", cls.site.base_url], check=True, stdout=subprocess.DEVNULL)
        cls.build_site = build / "site"
        cls.environment = dict(os.environ, **{
            "DISPLAY": ARGS.display,
            "VELMORAN_TEST_SITE_BASE_URL": cls.site.base_url,
            "VELMORAN_TEST_TRUSTED_ROOTS": str(cls.site.ca),
            "VELMORAN_TEST_UPDATER_PUBKEY": (build / "pubkey.txt").read_text(
                encoding="utf-8").strip(),
        })

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.site.set_script({})
        self.site.serve_folder(self.build_site)
        self.gate = self.work / ("gate-" + self._testMethodName)
        self.site.hold(GATED_FILE, self.gate)
        self.window = None
        self.addCleanup(self.end_session)
        self.start_launcher()

    def start_launcher(self, **settings):
        """A fresh launcher process in a fresh WebDriver session; same HOME and keyring.
        `settings` are more of the test build's variables (VELMORAN_TEST_...)."""
        self.end_session()
        self.window = DrivenWindow.start(
            ARGS.launcher, ["--automation"], dict(self.environment, **settings),
            self.work / "webdriver.log",
            browser_name="Velmoran Launcher", session_limit=SESSION_LIMIT_SECONDS,
            command_limit=COMMAND_LIMIT_SECONDS)
        self.driver = self.window.driver
        self.wait = waiter(self.driver, STEP_LIMIT_SECONDS)
        self.wait.until(lambda d: d.execute_script("return document.readyState") == "complete")

    def end_session(self):
        if self.window is None:
            return
        # The driver's own close does not end the launcher (it leaves the web view's close
        # request alone) and ending the session does not always kill it: the launcher is ended
        # the way the page ends it. It may be gone already, and then so is the window.
        try:
            self.driver.execute_script(
                "window.invoke('launcher_command', {action: 'close'}).catch(() => {})")
        except WebDriverException:
            pass
        self.window.stop()
        self.window = None
        self.wait_for_launcher_gone()

    def wait_for_launcher_gone(self):
        """Blocks until the ended launcher has released its single-instance lock.

        A new launcher started while the old one still runs would hand over to it and exit, and
        the new session would wait for a window that never comes.
        """
        lock_path = pathlib.Path(os.environ["XDG_RUNTIME_DIR"]) / "ru.velmoran.launcher-sim"
        if not lock_path.exists():
            return
        with open(lock_path, "rb") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            fcntl.flock(lock, fcntl.LOCK_UN)

    def until(self, condition, what):
        """Waits for what the page shows; a step that never comes fails with what the page
        and the site saw, so a lost click and a lost answer are told apart."""
        try:
            self.wait.until(lambda _: condition(), what)
        except TimeoutException:
            seen = self.driver.execute_script("return window.statusTexts || []")
            self.fail(f"{what}; the page shows {self.text_of('launch-title')!r} / "
                      f"{self.text_of('status')!r} (status texts since the click: {seen!r}), "
                      f"sign-in message {self.text_of('auth-message')!r}; "
                      "the site received:\n" + "\n".join(self.site.requests()))

    def keep_status_texts(self):
        """From now on the page keeps each text its status line shows, for until()'s message: a
        message that the next status poll replaces is gone by the time a step is missed."""
        self.driver.execute_script("""
            const line = document.getElementById("status");
            window.statusTexts = [line.textContent];
            new MutationObserver(() => {
              if (window.statusTexts.at(-1) !== line.textContent) {
                window.statusTexts.push(line.textContent);
              }
            }).observe(line, {childList: true, characterData: true, subtree: true});""")

    # ------------------------------------------------------------------ helpers
    def element(self, element_id):
        return self.driver.find_element(By.ID, element_id)

    def shown(self, element_id):
        return self.driver.execute_script(
            "return !document.getElementById(arguments[0]).hidden", element_id)

    def text_of(self, element_id):
        return self.driver.execute_script(
            "return document.getElementById(arguments[0]).textContent", element_id)

    def wait_for_text(self, element_id, text):
        self.wait.until(lambda _: self.text_of(element_id) == text,
                        f"#{element_id} never read {text!r}")

    def viewport(self):
        return self.driver.execute_script("return [innerWidth, innerHeight]")

    def screenshot(self, name):
        if ARGS.screenshots:
            folder = pathlib.Path(ARGS.screenshots)
            folder.mkdir(parents=True, exist_ok=True)
            self.driver.save_screenshot(str(folder / name))

    def progress(self):
        return self.driver.execute_script(
            "const bar = document.getElementById('game-progress');"
            "return bar.hidden ? null : bar.value")

    def rect(self, selector):
        """The element's box as (left, top, right, bottom) in the window."""
        return tuple(self.driver.execute_script(
            "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
            "return [r.left, r.top, r.right, r.bottom];", selector))

    def field(self, element_id, attribute="value"):
        return self.driver.execute_script(
            "return document.getElementById(arguments[0])[arguments[1]]", element_id, attribute)

    def controls_under_the_notice(self, screen_id):
        """The shown controls of the screen (and the title bar's) that the update notice
        covers, each with its box."""
        return self.driver.execute_script(CONTROLS_UNDER_THE_NOTICE, screen_id)

    def wait_for_server_polls(self, count):
        """Waits for `count` more server status polls: each comes five game polls after the
        last, so a text that survives them is one no poll overwrites."""
        polls = self.server_status_polls()
        self.until(lambda: self.server_status_polls() >= polls + count,
                   "the server status was never polled again")

    def server_status_polls(self):
        return sum(entry["target"] == SERVER_STATUS_PATH for entry in self.site.logged_requests())

    def assert_unchanged_polls_write_nothing(self):
        """While the build and the server stay as they are, the page goes on polling and the
        document is not written at all (a write of the same text still makes the engine
        restyle and repaint). Two more server polls take ten game polls at least."""
        self.driver.execute_script("""
            window.pageChanges = [];
            new MutationObserver((records) => {
              for (const record of records) {
                const node = record.target;
                window.pageChanges.push(record.type + " " + (node.id || node.parentNode?.id || "?"));
              }
            }).observe(document, {subtree: true, childList: true, attributes: true,
                                  characterData: true});""")
        polls = self.server_status_polls()
        self.until(lambda: self.server_status_polls() >= polls + 2,
                   "the server status was never polled again")
        self.assertEqual(self.driver.execute_script("return window.pageChanges"), [])
        self.assertEqual(self.text_of("server-online-text"), "Онлайн: 7 из 100")

    # ------------------------------------------------------------------ the roads
    def test_sign_in_install_and_sign_out(self):
        self.assertEqual(self.driver.title, "Velmoran Launcher")
        self.assertTrue(self.shown("auth"))
        self.wait_for_text("launch-title", "Установи сборку")  # the first status poll answered
        self.wait_for_text("server-online-text", "Онлайн: 7 из 100")
        self.assertEqual(self.viewport(), [420, 600])
        self.assertEqual(self.driver.execute_script(
            "return document.querySelector('.subtitle').textContent"),
            "Используй ник или e-mail и пароль" "от своего аккаунта на " + ARGS.site_host + ".")
        self.screenshot("sign-in-start.png")

        # 300 characters, the longest refusal the launcher passes on: the form is then taller
        # than the window
        refusal = ("Вход временно недоступен: " + "слишком много попыток, " * 12).rstrip(", ")
        self.site.update_script(login_error=refusal)
        self.element("identifier").send_keys("steve")
        self.element("password").send_keys("wrong")
        self.element("submit-login").click()
        self.wait_for_text("auth-message", refusal)
        self.assertEqual(self.field("password"), "")
        self.driver.execute_script("document.getElementById('register').scrollIntoView()")
        self.assertEqual(self.driver.execute_script(
            "return document.documentElement.scrollHeight"), 600, "the window itself never scrolls")
        self.assertEqual(self.rect(".titlebar")[1], 0, "the title bar stays in view")
        self.assertLessEqual(self.rect("#register")[3], 600)
        self.screenshot("sign-in-long-refusal.png")

        self.element("password").send_keys("creeper")
        self.element("toggle-password").click()
        self.assertEqual(self.field("password", "type"), "text")
        self.element("submit-login").click()
        self.until(lambda: self.shown("workspace"), "the workspace never opened")
        self.assertEqual(self.text_of("account-name"), "Steve_01")
        self.assertEqual(self.text_of("account-avatar"), "S")
        self.wait.until(lambda _: self.viewport() == [900, 620], "the workspace layout never came")

        # The install starts from the button only once the page has the settings it saves
        # first and the missing build's status; the bar moves once the site has the files
        # asked for, the held one among them.
        self.until(lambda: self.field("play", "disabled") is False
                   and not self.field("after-launch", "disabled"), "the play button never enabled")
        self.keep_status_texts()
        self.element("play").click()
        self.until(lambda: self.site.requested(GATED_FILE), "the install never asked for the files")
        self.until(lambda: (self.progress() or 0) > 0, "the progress bar never moved")
        seen = self.progress()
        self.assertLess(seen, 100, "the held file keeps the install short of its end")
        self.assertRegex(self.text_of("status"), r"^Загрузка файлов… \d+% \(")
        self.screenshot("workspace-installing.png")

        self.site.open_gate(self.gate)
        self.wait_for_text("launch-title", "Всё готово к игре")
        self.assertEqual(self.text_of("play-label"), "Играть")
        self.assertFalse(self.shown("game-progress"))
        self.assert_unchanged_polls_write_nothing()

        self.open_profile_without_a_browser()

        self.element("tab-settings").click()
        self.driver.execute_script("document.getElementById('after-launch').scrollIntoView()")
        self.assertEqual(self.driver.execute_script(
            "return getComputedStyle(document.getElementById('after-launch')).appearance"), "none")
        folder, select = self.rect("#open-folder"), self.rect("#after-launch")
        self.assertEqual(select[3] - select[1], folder[3] - folder[1])
        self.screenshot("workspace-settings.png")
        self.element("tab-play").click()

        # the site has no release to offer, so a manual check fails and its notice stays open
        self.wait.until(lambda _: not self.field("check-updates", "disabled"),
                        "the check at load never ended")
        self.element("account-menu-toggle").click()
        self.wait.until(lambda _: self.shown("account-menu"))
        self.element("check-updates").click()
        self.assertFalse(self.shown("account-menu"), "choosing an entry closes the menu")
        self.wait_for_text("update-message", "Не удалось проверить обновления. Попробуйте позже.")
        notice, play = self.rect("#launcher-update"), self.rect("#play")
        self.assertFalse(notice[0] < play[2] and play[0] < notice[2]
                         and notice[1] < play[3] and play[1] < notice[3],
                         f"the notice {notice} covers the play button {play}")
        self.screenshot("workspace-update-notice.png")
        self.assertEqual(self.controls_under_the_notice("workspace"), [])

        # the notice left open outlives the sign-out and covers nothing of the sign-in screen
        self.element("account-menu-toggle").click()
        self.wait.until(lambda _: self.shown("account-menu"))
        self.element("logout").click()
        self.wait.until(lambda _: self.shown("auth"), "the sign-in screen never came back")
        self.assertFalse(self.shown("workspace"))
        self.assertEqual(self.element("password").get_attribute("value"), "")
        self.assertEqual(self.field("password", "type"), "password", "the shown password is hidden")
        self.assertEqual(self.text_of("toggle-password"), "Показать")
        self.wait.until(lambda _: self.viewport() == [420, 600], "the sign-in layout never came")
        self.assertTrue(self.shown("launcher-update"))
        self.assertEqual(self.controls_under_the_notice("auth"), [])
        self.driver.execute_script("document.getElementById('register').scrollIntoView()")
        self.assertEqual(self.controls_under_the_notice("auth"), [], "scrolled to the end")
        self.screenshot("sign-in-update-notice.png")
        self.element("dismiss-update").click()
        self.assertFalse(self.shown("launcher-update"))
        self.screenshot("sign-in.png")

    def open_profile_without_a_browser(self):
        """The profile page needs a web browser; without one the failure stays readable."""
        with self.subTest("the profile page without a browser"):
            handler = subprocess.run(["gio", "mime", "x-scheme-handler/https"],
                                     capture_output=True, text=True, env=self.environment)
            if "No default applications" not in handler.stdout:
                self.skipTest("this machine opens web pages in a browser: " + handler.stdout)
            self.element("account-menu-toggle").click()
            self.wait.until(lambda _: self.shown("account-menu"))
            self.element("profile").click()
            self.wait_for_text("account-notice", "Не удалось открыть браузер по умолчанию.")
            self.wait_for_server_polls(1)
            self.assertTrue(self.shown("account-notice"))
            self.assertEqual(self.text_of("account-notice"), "Не удалось открыть браузер по умолчанию.")
            self.screenshot("workspace-profile-failed.png")

    def freeze_keyring(self):
        """Stops the keyring daemon of the test's session bus: it keeps its name on the bus
        but answers nothing until the case ends."""
        reply = subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
             "string:org.freedesktop.secrets"], capture_output=True, text=True, check=True)
        daemon = int(reply.stdout.rsplit("uint32 ", 1)[1])
        os.kill(daemon, signal.SIGSTOP)
        self.addCleanup(os.kill, daemon, signal.SIGCONT)

    def test_sign_out_with_a_keyring_that_does_not_answer(self):
        self.start_launcher(VELMORAN_TEST_KEYRING_DEADLINE_MS=str(KEYRING_DEADLINE_MS))
        self.element("identifier").send_keys("steve")
        self.element("password").send_keys("creeper")
        self.element("submit-login").click()
        self.until(lambda: self.shown("workspace"), "the workspace never opened")
        self.wait.until(lambda _: self.viewport() == [900, 620], "the workspace layout never came")

        self.freeze_keyring()
        self.element("account-menu-toggle").click()
        self.until(lambda: self.shown("account-menu"), "the account menu never opened")
        # What the page goes through from the click on: the entry's state and the screens.
        self.driver.execute_script("""
            const entry = document.getElementById('logout');
            const auth = document.getElementById('auth');
            window.signOutSteps = [];
            const observer = new MutationObserver(() => {
              const step = (entry.disabled ? 'entry disabled' : 'entry enabled') +
                           (auth.hidden ? ', workspace' : ', sign-in');
              if (window.signOutSteps.at(-1) !== step) window.signOutSteps.push(step);
            });
            observer.observe(entry, {attributes: true});
            observer.observe(auth, {attributes: true});""")
        self.element("logout").click()
        # the menu again, for the picture of the sign-out under way (a script's click: should
        # the sign-in screen be there already, it only opens the hidden workspace's menu)
        self.driver.execute_script("document.getElementById('account-menu-toggle').click()")
        self.screenshot("workspace-signing-out.png")
        self.until(lambda: self.shown("auth"), "the sign-in screen never came back")
        steps = self.driver.execute_script("return window.signOutSteps")
        self.assertEqual(steps[0], "entry disabled, workspace", steps)
        self.assertIn("entry enabled, sign-in", steps)

        # the site session is gone, only the saved password could not be forgotten
        self.assertEqual(self.text_of("auth-message"), "Защищённое хранилище недоступно.")
        self.assertEqual(self.text_of("account-name"), "Гость")
        self.wait.until(lambda _: self.viewport() == [420, 600], "the sign-in layout never came")
        self.wait_for_server_polls(1)
        self.assertEqual(self.text_of("auth-message"), "Защищённое хранилище недоступно.")
        self.screenshot("sign-in-sign-out-failed.png")

    def test_remembered_password_fills_the_form_at_the_next_start(self):
        self.element("identifier").send_keys("steve")
        self.element("password").send_keys("creeper")
        self.element("remember").click()
        self.element("submit-login").click()
        self.until(lambda: self.shown("workspace"), "the workspace never opened")
        self.assertFalse(self.shown("account-notice"), "the password was remembered")

        self.start_launcher()  # a new launcher process: the site session is gone, the entry is not
        self.wait.until(lambda _: self.field("identifier") == "steve", "the login was not filled")
        self.assertEqual(self.field("password"), "creeper")
        self.assertTrue(self.field("remember", "checked"))
        self.assertTrue(self.shown("auth"), "nothing is submitted by itself")

        self.element("submit-login").click()
        self.until(lambda: self.shown("workspace"), "the workspace never opened")
        # The window takes the workspace's size after the page shows it: a click before that
        # could land where the toggle no longer is.
        self.wait.until(lambda _: self.viewport() == [900, 620], "the workspace layout never came")
        self.element("account-menu-toggle").click()
        self.until(lambda: self.shown("account-menu"), "the account menu never opened")
        self.element("logout").click()
        self.wait.until(lambda _: self.shown("auth"), "the sign-in screen never came back")

        # signing out forgot the password: the keyring holds no entry any more
        lookup = subprocess.run(["secret-tool", "lookup", "service", "ru.velmoran.launcher",
                                 "username", "website-login"], capture_output=True)
        self.assertNotEqual(lookup.returncode, 0)
        self.assertEqual(lookup.stdout, b"")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--display", required=True)
    parser.add_argument("--screenshots")
    parser.add_argument("--site-host", required=True,
                        help="the host of the site address the launcher was built with")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
