"""A game build whose Java runtime and main class are real, for the launch tests.

    python3 make_launch_build.py prepare PREPARED --source StandInGame.java
    python3 make_launch_build.py make OUT --prepared PREPARED

`prepare` runs once per test run (a CTest fixture): it makes a small Java runtime with jlink
from the JDK on this machine (java.base, plus jdk.crypto.ec, which holds Ed25519 in Java 17),
packs it as the build's runtime archive (runtime.tar.gz), and compiles the stand-in game into
game.jar.

`make` lays out one build in OUT the way build_fixture.py does (site/, keys/, pubkey.txt,
build.json), so that `build_fixture.py publish OUT --base-url ...` signs its manifest: the
runtime archive, the game jar on the class path, an asset index, a library for the other
platform, and a launch section that uses every placeholder.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tarfile

sys.dont_write_bytecode = True  # nothing written beside the shared generator
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import build_fixture  # noqa: E402

MAIN_CLASS = "StandInGame"
RUNTIME_TOP = "jdk-17"
GAME_JAR = "libraries/net/velmoran/stand-in-game/1.0/stand-in-game-1.0.jar"


def run(command, **kwargs):
    subprocess.run(command, check=True, **kwargs)


def prepare(prepared, source):
    work = prepared + ".work"
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    image = os.path.join(work, RUNTIME_TOP)
    run(["jlink", "--add-modules", "java.base,jdk.crypto.ec", "--strip-debug", "--no-man-pages",
         "--no-header-files", "--output", image])
    classes = os.path.join(work, "classes")
    run(["javac", "--release", "17", "-d", classes, source])
    run(["jar", "--create", "--file", os.path.join(work, "game.jar"), "-C", classes, "."])

    def normalised(info):
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        info.mtime = 0
        return info

    with tarfile.open(os.path.join(work, "runtime.tar.gz"), "w:gz", compresslevel=1) as tar:
        tar.add(image, arcname=RUNTIME_TOP, filter=normalised)
    shutil.rmtree(image)
    shutil.rmtree(classes)
    shutil.rmtree(prepared, ignore_errors=True)
    os.rename(work, prepared)


def make(out, prepared):
    site = os.path.join(out, "site")
    shutil.rmtree(site, ignore_errors=True)
    entries = []

    def add(path, data, platform="all", url_path=None, option=None):
        entry = build_fixture.file_entry(path, data, "sha256", platform=platform,
                                         option=option, url_path=url_path)
        entries.append(entry)
        target = os.path.join(site, entry["url_path"])
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)

    def read(name):
        with open(os.path.join(prepared, name), "rb") as f:
            return f.read()

    add(f"assets/indexes/{build_fixture.MINECRAFT}.json", b'{"objects":{}}')
    add(GAME_JAR, read("game.jar"))
    add("libraries/other/windows-only.jar", b"not for this machine", platform="windows")
    archive = "runtime/java-25-linux.tar.gz"
    add(archive, read("runtime.tar.gz"), platform="linux")

    runtime = {"archive": archive, "directory": build_fixture.RUNTIME_DIRECTORY,
               "version": "25.0.1", "format": "tar.gz"}
    launch = {
        "mainClass": MAIN_CLASS,
        "classpath": [GAME_JAR],
        "jvm": ["-Xmx64G", "-Djava.library.path=${natives_directory}", "-Xss2M",
                "-XX:InitialHeapSize=1g", "-Dvelmoran.launcher=${launcher_name}-${launcher_version}",
                "-cp", "${classpath}"],
        "game": ["--username", "${auth_player_name}", "--uuid", "${auth_uuid}",
                 "--accessToken", "${auth_access_token}", "--clientId", "${clientid}",
                 "--xuid", "${auth_xuid}", "--version", "${version_name}",
                 "--versionType", "${version_type}", "--gameDir", "${game_directory}",
                 "--assetsDir", "${assets_root}", "--assetIndex", "${assets_index_name}"],
    }
    keys = build_fixture.make_keys(out)
    description = {
        "profile": "launch", "runtime_format": "tar.gz", "seed": 0,
        "version": build_fixture.BUILD_VERSION, "minecraft": build_fixture.MINECRAFT,
        "pubkey": keys, "files": entries,
        "launch": {"linux": launch}, "runtime": {"linux": runtime},
        "runtime_files": {"linux": {}}, "manifest_path": build_fixture.MANIFEST_PATH,
    }
    build_fixture.write_description(out, description)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    prep = commands.add_parser("prepare")
    prep.add_argument("prepared")
    prep.add_argument("--source", required=True)
    mk = commands.add_parser("make")
    mk.add_argument("out")
    mk.add_argument("--prepared", required=True)
    args = parser.parse_args()
    if args.command == "prepare":
        prepare(os.path.abspath(args.prepared), os.path.abspath(args.source))
    else:
        os.makedirs(args.out, exist_ok=True)
        make(args.out, args.prepared)


if __name__ == "__main__":
    sys.exit(main())
