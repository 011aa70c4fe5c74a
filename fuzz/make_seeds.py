#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target from the tests' own fixtures.

    python3 fuzz/make_seeds.py OUT

OUT/<target>/ gets small files for each target of fuzz/CMakeLists.txt: a real signed build from
tests/support/build_fixture.py (its manifest, minisign key and signature, both runtime archive
formats), hostile archives from tests/game_runtime/make_archive.py, launcher releases made by
scripts/make-release and signed with a key made with them, and the page, address, settings and
JSON texts the tests read. The same OUT is safe to fill again.
"""
import base64
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(os.path.dirname(HERE), "tests")
BUILD_FIXTURE = os.path.join(TESTS, "support", "build_fixture.py")
MAKE_ARCHIVE = os.path.join(TESTS, "game_runtime", "make_archive.py")
MAKE_RELEASE = os.path.join(os.path.dirname(HERE), "scripts", "make-release")
# The release seeds are signed by a key made afresh with them, in this folder below the seeds;
# fuzz/release_fuzz.cpp trusts its public half and the package and version below.
RELEASE_KEY_FOLDER = "release-key"
RELEASE_PACKAGE = b"velmoran-launcher fuzz package\n"
RELEASE_VERSION = "0.9.1"
BASE_URL = "https://127.0.0.1:8443"

PAGES = [
    "<!doctype html><html><body><header><nav><a href=/>Главная</a><a href=/logout>Выйти</a>"
    "<span class=user-nav-name>Steve</span></nav></header><main>x</main></body></html>",
    "<header><a href=\"/logout.php?next=%2F\">x</a><b class=user-name> Alex </b></header>",
    "<form method=post><input type=hidden name=csrf_token value=\"a&amp;b\">"
    "<input id=loginIdentifier name=login></form>",
    "<div class=\"alert alert-danger\">\n  Неверный пароль.  \n</div>",
    "<header><svg><a xlink:href=/logout><text>x</text></a></svg></header>",
    "<header><template><a href=/logout>x</a></template></header>",
    "<table><svg><select><title><select><table>",
]

ADDRESSES = [
    "https://velmoran.ru/downloads/minigame/mods/a.jar",
    "HTTPS://VELMORAN.ru:443/a b.jar?x=1 2#f",
    "https:velmoran.ru\\files\\%2e%2e/мод.jar",
    "  https://[::1]:8443/a\t.jar\n",
    "https://xn--80ak6aa92e.com/./a/../b",
    "https://user:pass@127.0.0.1:65535/",
    "../logout?next=/",
    "javascript:alert(1)",
    "file:///C:/x/../y",
    "https://пример.рф/%zz",
]

PREFS = '{"ramGb":4,"afterLaunch":"keep","mods":[true,true,true]}'
SETTINGS = [
    '{"version":1,"instances":{"minigame":' + PREFS + '}}',
    '[1,[[6,"keep",[false,true,true]]]]',
    '{"version":1,"instances":{"minigame":{"ramGb":6.0,"afterLaunch":"hide","mods":[1]}}}',
    "\xef\xbb\xbf{}",
]

JSON = [
    '{"a":1,"a":2}', "[1e400,-0,18446744073709551616,1.0]", '"\\ud800\\u00e9"',
    "[" * 127 + "]" * 127, '{"csrf":"abc"}', "4\0[",
]

# Page calls as the page's script sends them: JSON.stringify({action, input}).
COMMAND_CALLS = [
    '{"action":"appVersion","input":null}',
    '{"action":"login","input":{"login":"Steve","password":"п\\u0000ароль\\\\","remember":true}}',
    '{"action":"saveSettings","input":' + PREFS + '}',
    '{"action":"layout","input":"auth"}',
    '{"input":[1,-2,3.5e-7,{"a":{}}],"action":"launchGame","action":"close"}',
    '{"action":5}', '["appVersion"]', "null", '{"action":"\\ud83d\\ude00"}',
]

BASE64 = ["", "Zg==", "Zm8=", "Zm9v", "Zm9vYmFy", "Zm9vYg", "Zm9=", "Z m9v"]

HOSTILE_ARCHIVES = {
    "chain": [{"name": "bin", "type": "dir"}, {"name": "s", "type": "symlink", "target": "."},
              {"name": "t", "type": "symlink", "target": "s/.."},
              {"name": "bin/java", "data": "#!/bin/sh\n", "mode": 0o755}],
    "climb": [{"name": "a/b", "type": "symlink", "target": "../../c"}],
    "hardlink": [{"name": "f", "data": "x"}, {"name": "g", "type": "hardlink", "target": "f"}],
    "special": [{"name": "p", "type": "fifo"}, {"name": "C:", "type": "dir"}],
}


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data.encode("utf-8", "surrogateescape") if isinstance(data, str) else data)


def write_texts(out, target, texts):
    for i, text in enumerate(texts):
        write(os.path.join(out, target), f"seed-{i}", text)


def real_build(out, work):
    for archive_format, prefix in (("tar.gz", b"\0"), ("zip", b"\1")):
        build = os.path.join(work, archive_format)
        subprocess.run([sys.executable, BUILD_FIXTURE, "make", build, "--runtime-format",
                        archive_format], check=True, stdout=subprocess.DEVNULL)
        subprocess.run([sys.executable, BUILD_FIXTURE, "publish", build, "--base-url", BASE_URL],
                       check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(build, "build.json")) as f:
            description = json.load(f)
        site = os.path.join(build, "site")
        with open(os.path.join(site, description["manifest_path"].lstrip("/")), "rb") as f:
            manifest = f.read()
        with open(os.path.join(site, description["manifest_path"].lstrip("/") + ".sig")) as f:
            signature = base64.b64decode(f.read())
        with open(os.path.join(build, "keys", "build.pub"), "rb") as f:
            key = f.read()
        archive_path = description["runtime"]["linux"]["archive"]
        archive_entry = next(e for e in description["files"] if e["path"] == archive_path)
        with open(os.path.join(site, archive_entry["url_path"].lstrip("/")), "rb") as f:
            archive = f.read()
        write(os.path.join(out, "manifest"), f"build-{archive_format}", manifest)
        write(os.path.join(out, "json"), f"manifest-{archive_format}", manifest)
        write(os.path.join(out, "minisign_signature"), f"build-{archive_format}", signature)
        write(os.path.join(out, "minisign_key"), f"build-{archive_format}", key)
        write(os.path.join(out, "base64"), f"key-{archive_format}", base64.b64encode(key))
        write(os.path.join(out, "runtime_unpack"), f"build-{archive_format}", prefix + archive)


def hostile_archives(out, work):
    for name, entries in HOSTILE_ARCHIVES.items():
        for archive_format, prefix in (("tar.gz", b"\0"), ("zip", b"\1")):
            if archive_format == "zip" and any(e.get("type") in ("hardlink", "fifo")
                                               for e in entries):
                continue
            path = os.path.join(work, f"{name}.{archive_format}")
            subprocess.run([sys.executable, MAKE_ARCHIVE, path, archive_format,
                            json.dumps(entries)], check=True)
            with open(path, "rb") as f:
                write(os.path.join(out, "runtime_unpack"), f"{name}-{archive_format}",
                      prefix + f.read())


def sign(key, path, *options):
    signature_file = path + ".minisig"
    if os.path.exists(signature_file):
        os.remove(signature_file)
    subprocess.run(["minisign", "-S", "-s", key, "-m", path, "-x", signature_file, *options],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(signature_file, "rb") as f:
        return base64.b64encode(f.read()).decode("ascii")


def make_release_key(out):
    folder = os.path.join(out, RELEASE_KEY_FOLDER)
    os.makedirs(folder, exist_ok=True)
    secret = os.path.join(folder, "seed.key")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", os.path.join(folder, "seed.pub"), "-s",
                    secret], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return secret


def releases(out, work):
    """The release the tool makes, and the ways a manifest or its signature can be wrong."""
    seed_key = make_release_key(out)
    package = os.path.join(work, "package")
    with open(package, "wb") as f:
        f.write(RELEASE_PACKAGE)
    folder = os.path.join(work, "release")
    subprocess.run([sys.executable, MAKE_RELEASE, "--executable", package, "--version",
                    RELEASE_VERSION, "--secret-key", seed_key, "--url-base",
                    BASE_URL + "/downloads/launcher", "--out", folder, "--notes", "Исправления"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(folder, "latest.json")) as f:
        made = json.load(f)
    entry = made["platforms"]["linux-x86_64"]
    other_key = os.path.join(work, "other.key")
    subprocess.run(["minisign", "-G", "-W", "-f", "-p", os.path.join(work, "other.pub"), "-s",
                    other_key], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    signatures = {
        "legacy": sign(seed_key, package, "-l"),
        "other-key": sign(other_key, package),
        "two-versions": sign(seed_key, package, "-t",
                             f"version:{RELEASE_VERSION}\tversion:{RELEASE_VERSION}"),
        "no-version": sign(seed_key, package),
    }
    variants = {"made": made, "newer-than-signed": dict(made, version="0.9.2-rc.1+b7"),
                "windows-only": dict(made, platforms={"windows-x86_64": entry})}
    for name, signature in signatures.items():
        variants[name] = dict(made, platforms={"linux-x86_64": dict(entry, signature=signature)})
    for name, manifest in variants.items():
        write(os.path.join(out, "release"), name, json.dumps(manifest, indent=2,
                                                             ensure_ascii=False) + "\n")
    repeated = json.dumps(made)[:-1] + ', "version": "0.9.1"}'
    write(os.path.join(out, "release"), "repeated-member", repeated)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    write_texts(out, "pages", PAGES)
    write_texts(out, "pages_helper", PAGES)
    write_texts(out, "url", ADDRESSES)
    write_texts(out, "settings", SETTINGS)
    write_texts(out, "json", JSON + SETTINGS)
    write_texts(out, "base64", BASE64)
    write_texts(out, "command_arguments", COMMAND_CALLS)
    with tempfile.TemporaryDirectory() as work:
        real_build(out, work)
        hostile_archives(out, work)
        releases(out, work)


if __name__ == "__main__":
    main()
