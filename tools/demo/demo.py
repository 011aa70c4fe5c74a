"""The launcher's whole road on one machine, without a network: the stand-in site with a signed
build and a demo account, and the test build of the launcher pointed at it, in a HOME, a
keyring and a runtime folder of its own below the demo folder. The player signs in, installs with the progress bar and presses play;
the stand-in game prints what it was given and ends. When the window is closed, the demo shows
what the game received and stops the site.

    python3 tools/demo/demo.py --launcher build/tests/e2e/velmoran-launcher-testsite
                               [--folder build/demo]
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from demo_site import DEMO_LOGIN, DEMO_PASSWORD, REPOSITORY, DemoSite  # noqa: E402

WITH_KEYRING = REPOSITORY / "tests" / "credentials" / "with_keyring.sh"


def instance_folder(home):
    return home / ".local/share/velmoran/instances/minigame"


def display_settings(environment):
    """NAME=value texts that reach the desktop's display from any HOME and runtime folder."""
    settings = []
    for name in ("DISPLAY", "XAUTHORITY"):
        if environment.get(name):
            settings.append(f"{name}={environment[name]}")
    wayland = environment.get("WAYLAND_DISPLAY")
    if wayland:
        runtime = os.environ.get("XDG_RUNTIME_DIR", "")
        settings.append(f"WAYLAND_DISPLAY={os.path.join(runtime, wayland)}")
    if "XAUTHORITY" not in environment:
        cookie = pathlib.Path.home() / ".Xauthority"
        if cookie.is_file():
            settings.append(f"XAUTHORITY={cookie}")
    return settings


def launcher_command(launcher, environment, keyring_home):
    """The launcher against a Secret Service of its own (a private session bus with its own
    keyring), so the demo never shows or replaces a password the player's real launcher keeps,
    and with a runtime folder of its own, so it never hands over to a running real launcher.
    The keyring wrapper clears the display and the data folder; the launcher gets its display
    and the demo's HOME back."""
    return ["/bin/sh", str(WITH_KEYRING), "--home", str(keyring_home), "--",
            "env", "-u", "XDG_DATA_HOME", *display_settings(environment),
            f"HOME={environment['HOME']}", str(pathlib.Path(launcher).resolve())]


def show_file(title, path):
    if path.is_file():
        print(f"\n--- {title} ({path})")
        print(path.read_text(encoding="utf-8", errors="replace").rstrip())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--launcher", required=True, help="path of velmoran-launcher-testsite")
    parser.add_argument("--folder", default="build/demo", help="where the demo keeps its files")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY"):
        raise SystemExit("demo: the launcher opens a window; run the demo in a desktop session")

    folder = pathlib.Path(args.folder).resolve()
    folder.mkdir(parents=True, exist_ok=True)
    home = folder / "home"
    shutil.rmtree(home, ignore_errors=True)  # a first start every time: sign-in, then install
    home.mkdir()

    site = DemoSite(folder).start()
    try:
        print(f"demo: the stand-in site runs at {site.base_url}")
        print(f"demo: sign in with login \"{DEMO_LOGIN}\" and password \"{DEMO_PASSWORD}\",")
        print("demo: press the button to install (the progress bar runs), then press it again")
        print("demo: to play. Close the window to end the demo.", flush=True)
        environment = site.launcher_environment(home)
        command = launcher_command(args.launcher, environment, folder / "keyring")
        status = subprocess.run(command, env=environment).returncode
    finally:
        site.stop()

    instance = instance_folder(home)
    show_file("what the game was given", instance / "game-report.txt")
    show_file("the game's output", instance / "launcher-logs/latest.log")
    print(f"\ndemo: the launcher ended with status {status}; its files are in {home}")
    return status


if __name__ == "__main__":
    sys.exit(main())
