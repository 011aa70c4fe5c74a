#!/usr/bin/python3
"""Plays the demo's road in the real window under WebKit's own WebDriver and saves the README's
screenshots on the way: the sign-in screen and the workspace after sign-in. Then it installs
the build, sees the progress bar, starts the stand-in game and checks what the game received,
so a broken road never yields pictures.

    take_screenshots.py --launcher build/tests/e2e/velmoran-launcher-testsite
                        --out docs/screenshots [--folder build/screenshots]
                        [--prepared FOLDER]

Run it under a display and a session bus: tools/screenshots/run does it with xvfb-run and
dbus-run-session. Each wait ends as soon as the page shows what it waits for, and a step that
meets the page's error title fails at once with the page's message; the limit only bounds a
step that hangs. The launcher's own standard error lands in webdriver.log in the folder.
"""
import argparse
import contextlib
import os
import pathlib
import shutil
import sys
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "demo"))
from demo_site import DEMO_LOGIN, DEMO_PASSWORD, DEMO_PLAYER, DemoSite  # noqa: E402

STEP_LIMIT_SECONDS = 300
SCRIPT_ATTEMPTS = 3  # for a script whose answer the driver lost
# The page's title of the game area in the phases the road passes (app.js, PHASE_TITLES).
MISSING_TITLE = "Установи сборку"
READY_TITLE = "Всё готово к игре"
ERROR_TITLE = "Не удалось завершить действие"
# The window's size in its two layouts (launcher/main/window_layout.cpp), logical pixels.
SIGN_IN_SIZE = (420, 600)
WORKSPACE_SIZE = (900, 620)


class RoadFailure(Exception):
    pass


class Road:
    def __init__(self, driver):
        self.driver = driver
        self.wait = WebDriverWait(driver, STEP_LIMIT_SECONDS)
        self.started = time.monotonic()

    def script(self, text, *arguments):
        # On a loaded machine WebKit's driver now and then loses a script's answer on its way
        # back ("Could not parse script result"); the script only reads the page, so it is
        # simply asked again.
        for attempt in range(SCRIPT_ATTEMPTS):
            try:
                return self.driver.execute_script(text, *arguments)
            except WebDriverException as error:
                lost = "Could not parse script result" in str(error)
                if not lost or attempt + 1 == SCRIPT_ATTEMPTS:
                    raise

    def shown(self, element_id):
        return self.script("const e = document.getElementById(arguments[0]);"
                           "return e !== null && !e.hidden;", element_id)

    def enabled(self, element_id):
        return self.script("return !document.getElementById(arguments[0]).disabled;", element_id)

    def text_of(self, element_id):
        return self.script("return document.getElementById(arguments[0]).textContent;",
                           element_id)

    def page_state(self):
        """What a player would see of the game area, for a step that never came."""
        return self.script("""
            const e = (id) => document.getElementById(id);
            return JSON.stringify({title: e("launch-title").textContent,
                                   status: e("status").textContent,
                                   button: e("play-label").textContent,
                                   buttonEnabled: !e("play").disabled,
                                   progressShown: !e("game-progress").hidden,
                                   statusesSeen: window.roadStatusesSeen || []});""")

    def record_statuses(self):
        """Keeps every text the status line shows from now on, for page_state(): a message that
        the page's next poll replaces would otherwise be gone by the time a step is missed."""
        self.script("""
            const status = document.getElementById("status");
            window.roadStatusesSeen = [status.textContent];
            new MutationObserver(() => {
              const seen = window.roadStatusesSeen;
              if (seen[seen.length - 1] !== status.textContent) seen.push(status.textContent);
            }).observe(status, {childList: true, characterData: true, subtree: true});""")

    def until(self, condition, what):
        def check(_):
            if self.text_of("launch-title") == ERROR_TITLE:
                raise RoadFailure(f"{what}: the page shows the error \"{self.text_of('status')}\"")
            return condition()
        try:
            self.wait.until(check)
        except TimeoutException:
            raise RoadFailure(f"{what}: not seen in {STEP_LIMIT_SECONDS} s; the page shows "
                              f"{self.page_state()}") from None
        print(f"road: {what}, {time.monotonic() - self.started:.1f} s", flush=True)

    def settled(self, size):
        """The window at the layout's size with the page laid out and painted at it, fonts
        loaded and every image decoded: the picture is the one a player sees. The page asks for
        its layout after it has switched screens, so the size is the sign that it has arrived."""
        width, height = size
        self.wait.until(lambda _: self.driver.get_window_size() == {"width": width,
                                                                     "height": height},
                        f"the window never took the size {width} x {height}")
        self.wait.until(lambda _: self.driver.execute_async_script("""
            const [width, height, done] = arguments;
            const frame = () => new Promise((painted) => requestAnimationFrame(painted));
            (async () => {
              await document.fonts.ready;
              await Promise.all(Array.from(document.images, (i) => i.decode().catch(() => {})));
              await frame();
              await frame();
              done(innerWidth === width && innerHeight === height &&
                   Array.from(document.images).every((i) => i.complete && i.naturalWidth > 0));
            })();""", width, height), "the page never settled")

    def save(self, path, size):
        self.settled(size)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(self.driver.get_screenshot_as_png())
        print(f"screenshots: {path}", flush=True)


def game_report(report):
    """The lines the stand-in game wrote, as (key, value) pairs; empty until it has written."""
    if not report.is_file():
        return []
    pairs = []
    for line in report.read_text(encoding="utf-8", errors="replace").splitlines():
        key, _, value = line.partition("\t")
        pairs.append((key, value))
    return pairs


def play_road(road, out, report, runtime_gate):
    road.until(lambda: road.shown("auth"), "the sign-in screen showed")
    road.save(out / "sign-in.png", SIGN_IN_SIZE)

    road.driver.find_element(By.ID, "identifier").send_keys(DEMO_LOGIN)
    road.driver.find_element(By.ID, "password").send_keys(DEMO_PASSWORD)
    road.driver.find_element(By.ID, "submit-login").click()
    road.until(lambda: road.shown("workspace") and road.text_of("account-name") == DEMO_PLAYER,
               "the workspace showed the demo player")
    # The play button saves the settings first, so it waits for them like a player would: the
    # settings' controls are enabled once they have arrived.
    road.until(lambda: road.text_of("server-online-text") != "Онлайн недоступен"
               and road.enabled("after-launch") and road.text_of("launch-title") == MISSING_TITLE
               and road.enabled("play"),
               "the server status, the settings and the missing build showed")
    road.save(out / "workspace.png", WORKSPACE_SIZE)

    # The site holds the runtime archive back until the page has shown the progress bar, so the
    # bar is seen however fast the rest of the build arrives.
    road.record_statuses()
    road.driver.find_element(By.ID, "play").click()
    road.until(lambda: road.shown("game-progress")
               and road.text_of("status").startswith("Загрузка файлов…"),
               "the install showed its progress bar")
    runtime_gate.touch()
    # The page shows the build as ready from its status poll, but keeps the button disabled
    # until the install call itself has answered; a player clicks it once it is enabled.
    road.until(lambda: road.text_of("launch-title") == READY_TITLE
               and road.text_of("play-label") == "Играть" and road.enabled("play"),
               "the install finished")

    road.driver.find_element(By.ID, "play").click()
    road.until(lambda: ("arg", DEMO_PLAYER) in game_report(report), "the game started")
    lines = game_report(report)
    if ("key", "usable") not in lines:
        raise RoadFailure(f"the game's key was not usable: {dict(lines).get('key')}")
    # The button stays disabled from the click until the page has seen the game end (a running
    # game disables it too), so a title left from before the launch cannot count.
    road.until(lambda: road.text_of("launch-title") == READY_TITLE and road.enabled("play"),
               "the game ended")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--out", required=True, help="folder for sign-in.png and workspace.png")
    parser.add_argument("--folder", default="build/screenshots", help="the demo site's files")
    parser.add_argument("--prepared", help="a prepared Java runtime and game to use")
    args = parser.parse_args()

    folder = pathlib.Path(args.folder).resolve()
    folder.mkdir(parents=True, exist_ok=True)
    home = folder / "home"
    shutil.rmtree(home, ignore_errors=True)
    home.mkdir()
    report = home / ".local/share/velmoran/instances/minigame/game-report.txt"
    runtime_gate = folder / "runtime-gate"
    runtime_gate.unlink(missing_ok=True)
    driver_log = folder / "webdriver.log"

    site = DemoSite(folder, prepared=args.prepared, log_requests=True).start()
    site.hold_runtime_until(runtime_gate)
    driver = None
    try:
        # WebKitWebDriver starts the launcher with its own environment.
        os.environ.update(site.launcher_environment(home))
        options = Options()
        options.binary_location = str(pathlib.Path(args.launcher).resolve())
        options.add_argument("--automation")
        # WebKitWebDriver opens a session only for the application name the launcher gives its
        # automation session.
        options.set_capability("browserName", "Velmoran Launcher")
        driver = webdriver.WebKitGTK(options=options, service_log_path=str(driver_log))
        play_road(Road(driver), pathlib.Path(args.out).resolve(), report, runtime_gate)
    except Exception:
        print("--- the requests the site received:", *site.requests_seen(), sep="\n",
              file=sys.stderr)
        if driver_log.is_file():
            print(f"--- {driver_log}, the driver's and the launcher's output:", file=sys.stderr)
            print(driver_log.read_text(errors="replace")[-4000:], file=sys.stderr)
        raise
    finally:
        runtime_gate.touch()
        if driver is not None:
            # Closing the launcher's only window ends the launcher, so the driver finds the
            # window gone when it asks to close it.
            with contextlib.suppress(WebDriverException):
                driver.quit()
        site.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
