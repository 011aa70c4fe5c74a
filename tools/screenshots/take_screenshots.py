#!/usr/bin/python3
"""Plays the demo's road in the real window under WebKit's own WebDriver and saves the README's
screenshots on the way: the sign-in screen and the workspace after sign-in. Then it installs
the build and starts the stand-in game, and checks that the game received the player's name, so
a broken road never yields pictures.

    take_screenshots.py --launcher build/tests/e2e/velmoran-launcher-testsite
                        --out docs/screenshots [--folder build/screenshots]

Run it under a display and a session bus: tools/screenshots/run does it with xvfb-run and
dbus-run-session. Each wait ends as soon as the page shows what it waits for; the limit only
bounds a step that fails.
"""
import argparse
import os
import pathlib
import shutil
import sys

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.webkitgtk.options import Options
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "demo"))
from demo_site import DEMO_LOGIN, DEMO_PASSWORD, DEMO_PLAYER, DemoSite  # noqa: E402

STEP_LIMIT_SECONDS = 300
# What the play button says once the build is installed and the game may start.
READY_LABEL = "Играть"


class Road:
    def __init__(self, driver):
        self.driver = driver
        self.wait = WebDriverWait(driver, STEP_LIMIT_SECONDS)

    def script(self, text, *arguments):
        return self.driver.execute_script(text, *arguments)

    def shown(self, element_id):
        return self.script("const e = document.getElementById(arguments[0]);"
                           "return e !== null && !e.hidden;", element_id)

    def text_of(self, element_id):
        return self.script("return document.getElementById(arguments[0]).textContent;",
                           element_id)

    def until(self, condition, what):
        self.wait.until(lambda _: condition(), what)

    def settled(self):
        """Fonts loaded and every image decoded: the picture is the one a player sees."""
        self.until(lambda: self.script(
            "return document.fonts.status === 'loaded' &&"
            " Array.from(document.images).every(i => i.complete);"), "the page never settled")

    def save(self, path):
        self.settled()
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(self.driver.get_screenshot_as_png())
        print(f"screenshots: {path}")


def play_road(road, out, report):
    road.until(lambda: road.shown("auth"), "the sign-in screen never showed")
    road.save(out / "sign-in.png")

    road.driver.find_element(By.ID, "identifier").send_keys(DEMO_LOGIN)
    road.driver.find_element(By.ID, "password").send_keys(DEMO_PASSWORD)
    road.driver.find_element(By.ID, "submit-login").click()
    road.until(lambda: road.shown("workspace") and road.text_of("account-name") == DEMO_PLAYER,
               "the workspace never showed the demo player")
    road.until(lambda: road.text_of("server-online-text") != "Онлайн недоступен",
               "the server status never arrived")
    road.save(out / "workspace.png")

    road.driver.find_element(By.ID, "play").click()  # install
    road.until(lambda: road.text_of("play-label") == READY_LABEL, "the install never finished")
    road.driver.find_element(By.ID, "play").click()  # play
    road.until(lambda: report.is_file() and DEMO_PLAYER in report.read_text(errors="replace"),
               "the stand-in game never reported the player's name")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--out", required=True, help="folder for sign-in.png and workspace.png")
    parser.add_argument("--folder", default="build/screenshots", help="the demo site's files")
    args = parser.parse_args()

    folder = pathlib.Path(args.folder).resolve()
    folder.mkdir(parents=True, exist_ok=True)
    home = folder / "home"
    shutil.rmtree(home, ignore_errors=True)
    home.mkdir()
    report = home / ".local/share/velmoran/instances/minigame/game-report.txt"

    site = DemoSite(folder).start()
    try:
        # WebKitWebDriver starts the launcher with its own environment.
        os.environ.update(site.launcher_environment(home))
        options = Options()
        options.binary_location = str(pathlib.Path(args.launcher).resolve())
        options.add_argument("--automation")
        # WebKitWebDriver opens a session only for the application name the launcher gives its
        # automation session.
        options.set_capability("browserName", "Velmoran Launcher")
        driver = webdriver.WebKitGTK(options=options)
        try:
            play_road(Road(driver), pathlib.Path(args.out).resolve(), report)
        finally:
            driver.quit()
    finally:
        site.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
