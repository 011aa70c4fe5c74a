"""A game build for tests and benchmarks: its files, a Java runtime archive, and the signed
manifest that a site at a given https address would publish.

    python3 build_fixture.py make OUT [--profile small|realistic|files-N|mb-M]
                                      [--runtime-format tar.gz|zip] [--seed N] [--reuse]
    python3 build_fixture.py publish OUT --base-url https://127.0.0.1:PORT [--variant NAME]

`make` writes, in OUT:
  site/files/...         the build's files as the site serves them (the server's root is site/)
  keys/build.pub, .key   an unencrypted minisign key made with `minisign -G -W`
  keys/other.pub, .key   a second key the launcher under test does not trust
  pubkey.txt             Base64 of keys/build.pub, the form the launcher's configuration holds
  build.json             what was made: every manifest entry with its size, digest, platform,
                         option, preserve flag and address path; the runtime and launch sections;
                         and the runtime archive's own file list, for checking an unpacked runtime
With --reuse, an OUT whose build.json was made with the same profile, format and seed is kept.

The profiles "files-N" and "mb-M" are shapes for measuring how an install scales: N files for
this machine of a few KB each (mostly assets, one in twenty a library), or about M MB in 200
files for this machine (libraries of similar sizes). Both carry the small Java runtime, so that
unpacking it does not hide what the number of files or bytes costs.

`publish` writes site/downloads/minigame/manifest.json and manifest.json.sig for the given base
address (the port is only known once the server runs, so the manifest is written afterwards).
The .sig is the Base64 of minisign's signature file, one line. Variants (default "good"):
  good          the manifest as made, signed with the build key
  tampered      one byte of the manifest changed after signing
  other-key     signed with the untrusted key
  legacy        a legacy minisign signature (over the bytes, not their BLAKE2b digest)
  unsafe-path   one more file whose path climbs out of the instance folder ("../escape.txt")
  missing-file  one more file whose address the server does not have (404)
The manifest's own bytes are the same for the same base address and variant.

The platform key of the launcher under test is "linux": "all" and "linux" files are its own;
"windows" files (one of them at the same path as a "linux" one) must be left alone. Mods have
the options "minimap", "fps" and "effects", plus one option no launcher knows ("shaders").
"""
import argparse
import base64
import gzip
import hashlib
import io
import json
import os
import random
import shutil
import subprocess
import sys
import tarfile
import zipfile

from minisign_key import make_key

BUILD_VERSION = "2025.06.1"
MINECRAFT = "26.2"
JAVA_TOP_FOLDER = "jdk-25"
RUNTIME_DIRECTORY = ".runtime/java-25"
MANIFEST_PATH = "downloads/minigame/manifest.json"
JAVA_PROGRAM = b"#!/bin/sh\necho 'openjdk version \"25\" (Velmoran test runtime)'\n"

# Sizes in bytes. A "realistic" build is shaped like the real one: thousands of small assets,
# about 150 libraries, and a runtime archive of about 140 MB.
PROFILES = {
    "small": {
        "assets": (24, 1_000, 8_000),
        "libraries": (6, 4_000, 40_000),
        "mod_size": (2_000, 20_000),
        "runtime_modules": 64_000,
        "runtime_small_files": (6, 200, 4_000),
    },
    "realistic": {
        "assets": (3_000, 1_000, 60_000),
        "libraries": (150, 200_000, 3_000_000),
        "mod_size": (100_000, 2_000_000),
        "runtime_modules": 145_000_000,
        "runtime_small_files": (420, 2_000, 160_000),
    },
}

# The manifest entries besides assets and libraries that a launcher on this machine takes with
# the mods minimap and fps on: the asset index, the natives, three mods, the options file and
# the runtime archive.
FIXED_WANTED_FILES = 7
SIZE_SHAPE_FILES = 200  # files for this machine in an "mb-M" build
SMALL_FILE_SIZES = (1_000, 32_000)  # the assets of a "files-N" build
SMALL_LIBRARY_SIZES = (20_000, 200_000)  # its libraries, and the mods of both shapes


def profile_settings(name):
    """The sizes of a named profile, including the scaling shapes "files-N" and "mb-M"."""
    if name in PROFILES:
        return PROFILES[name]
    shape, _, number = name.partition("-")
    if not number.isdigit() or shape not in ("files", "mb"):
        raise ValueError(f"unknown profile {name}; known: {', '.join(sorted(PROFILES))}, "
                         "files-N, mb-M")
    runtime = {key: PROFILES["small"][key] for key in ("runtime_modules", "runtime_small_files")}
    if shape == "files":
        files = int(number)
        libraries = files // 20
        assets = files - FIXED_WANTED_FILES - libraries
        if assets < 1:
            raise ValueError(f"a files-N build needs N of at least {FIXED_WANTED_FILES + 2}")
        return {"assets": (assets, *SMALL_FILE_SIZES),
                "libraries": (libraries, *SMALL_LIBRARY_SIZES),
                "mod_size": SMALL_LIBRARY_SIZES, **runtime}
    libraries = SIZE_SHAPE_FILES - FIXED_WANTED_FILES - 3
    mean = int(number) * 1_000_000 // libraries
    if mean < 2:
        raise ValueError("an mb-M build needs M of at least 1")
    return {"assets": (3, *SMALL_FILE_SIZES),
            "libraries": (libraries, mean // 2, mean * 3 // 2),
            "mod_size": SMALL_LIBRARY_SIZES, **runtime}


def profile_name(text):
    try:
        profile_settings(text)
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error))
    return text


ALGORITHMS = ("sha1", "sha256", "sha512")


def digest(algorithm, data):
    return hashlib.new(algorithm, data).hexdigest()


class Content:
    """Deterministic file contents. Runtime files are made half compressible, like real
    binaries, so that unpacking costs what it costs for a real Java runtime."""

    def __init__(self, seed):
        self.random = random.Random(seed)

    def size(self, low, high):
        return self.random.randint(low, high)

    def opaque(self, size):
        return self.random.randbytes(size)

    def binary(self, size):
        out = bytearray()
        while len(out) < size:
            block = min(65_536, size - len(out))
            noisy = block * 3 // 4
            out += self.random.randbytes(noisy)
            out += (b"class java/lang/Object method <init> ()V " * (block // 40 + 1))[:block - noisy]
        return bytes(out)


def file_entry(path, data, algorithm, platform="all", option=None, preserve=False,
               url_path=None, upper_case_hash=False):
    hash_text = digest(algorithm, data)
    if upper_case_hash:
        hash_text = hash_text.upper()
    entry = {"path": path, "url_path": url_path or "files/" + path, "size": len(data),
             "algorithm": algorithm, "hash": hash_text, "platform": platform,
             "sha256": digest("sha256", data)}
    if option is not None:
        entry["option"] = option
    if preserve:
        entry["preserve"] = True
    return entry


def runtime_members(content, profile, platform):
    """The files of a Java runtime: {relative path: (bytes, mode)}; folders are implied."""
    top = JAVA_TOP_FOLDER
    java = "bin/java.exe" if platform == "windows" else "bin/java"
    members = {
        f"{top}/{java}": (JAVA_PROGRAM, 0o755),
        f"{top}/release": (b'JAVA_VERSION="25"\nIMPLEMENTOR="Velmoran test"\n', 0o644),
        f"{top}/lib/modules": (content.binary(profile["runtime_modules"]), 0o644),
    }
    count, low, high = profile["runtime_small_files"]
    folders = ("lib", "lib/server", "conf/security", "legal/java.base", "include", "bin")
    for i in range(count):
        folder = folders[i % len(folders)]
        members[f"{top}/{folder}/part-{i:04d}.bin"] = (content.binary(content.size(low, high)), 0o644)
    return members


def pack_tar_gz(members):
    buffer = io.BytesIO()
    # A fixed time stamp keeps the archive, and so its digest, the same for the same seed.
    with gzip.GzipFile(fileobj=buffer, mode="wb", compresslevel=6, mtime=0) as zipped:
        with tarfile.open(fileobj=zipped, mode="w", format=tarfile.PAX_FORMAT) as tar:
            for folder in sorted(runtime_folders(members)):
                info = tarfile.TarInfo(folder)
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                tar.addfile(info)
            for name, (data, mode) in members.items():
                info = tarfile.TarInfo(name)
                info.size = len(data)
                info.mode = mode
                tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def pack_zip(members):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        for folder in sorted(runtime_folders(members)):
            info = zipfile.ZipInfo(folder + "/", date_time=(2025, 1, 1, 0, 0, 0))
            info.external_attr = (0o40755 << 16) | 0x10
            archive.writestr(info, b"")
        for name, (data, mode) in members.items():
            info = zipfile.ZipInfo(name, date_time=(2025, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o100000 | mode) << 16
            archive.writestr(info, data)
    return buffer.getvalue()


def runtime_folders(members):
    folders = set()
    for name in members:
        parts = name.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folders.add("/".join(parts[:i]))
    return folders


def make_build(out, profile_name, runtime_format, seed):
    profile = profile_settings(profile_name)
    content = Content(seed)
    site = os.path.join(out, "site")
    shutil.rmtree(site, ignore_errors=True)
    entries = []

    # Each file is written as soon as it is made, so a build of gigabytes is never held whole.
    def add(entry, data):
        entries.append(entry)
        target = os.path.join(site, entry["url_path"])
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)

    index = {"objects": {}}
    count, low, high = profile["assets"]
    for i in range(count):
        data = content.opaque(content.size(low, high))
        name = digest("sha1", data)
        index["objects"][f"object-{i}"] = {"hash": name, "size": len(data)}
        # Assets are named by their SHA-1, as the game stores them.
        add(file_entry(f"assets/objects/{name[:2]}/{name}", data, "sha1"), data)
    index_data = json.dumps(index, sort_keys=True).encode()
    add(file_entry(f"assets/indexes/{MINECRAFT}.json", index_data, "sha1"), index_data)

    classpath = []
    count, low, high = profile["libraries"]
    for i in range(count):
        data = content.opaque(content.size(low, high))
        path = f"libraries/net/velmoran/lib{i:03d}/{i}.0/lib{i:03d}-{i}.0.jar"
        add(file_entry(path, data, ALGORITHMS[i % 3], upper_case_hash=(i == 1)), data)
        classpath.append(path)

    # The same path for two platforms, with different bytes: only this platform's copy belongs.
    natives = "libraries/org/lwjgl/lwjgl-natives.jar"
    for platform in ("linux", "windows"):
        data = content.opaque(content.size(*profile["mod_size"]))
        add(file_entry(natives, data, "sha256", platform=platform,
                       url_path=f"files/{platform}/{natives}"), data)
    classpath.append(natives)

    low, high = profile["mod_size"]
    for name, option in (("fabric-api", None), ("xaero-minimap", "minimap"),
                         ("sodium", "fps"), ("particle-effects", "effects"),
                         ("shader-pack", "shaders")):
        data = content.opaque(content.size(low, high))
        add(file_entry(f"mods/{name}.jar", data, "sha512", option=option), data)

    options_data = b"lang:ru_ru\nrenderDistance:8\n"
    add(file_entry("config/options.txt", options_data, "sha256", preserve=True), options_data)

    runtime = {}
    runtime_files = {}
    for platform, fmt in (("linux", runtime_format), ("windows", "zip")):
        # Only this platform's runtime is ever unpacked; the other one stays small.
        members = runtime_members(content, profile if platform == "linux" else PROFILES["small"],
                                  platform)
        data = pack_zip(members) if fmt == "zip" else pack_tar_gz(members)
        archive = f"runtime/java-25-{platform}.{'zip' if fmt == 'zip' else 'tar.gz'}"
        add(file_entry(archive, data, "sha256", platform=platform), data)
        runtime[platform] = {"archive": archive, "directory": RUNTIME_DIRECTORY,
                             "version": "25.0.1", "format": fmt}
        runtime_files[platform] = {name: {"size": len(body), "sha256": digest("sha256", body),
                                          "mode": mode}
                                   for name, (body, mode) in members.items()}

    launch = {}
    for platform in ("linux", "windows"):
        launch[platform] = {
            "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
            "classpath": classpath,
            "jvm": ["-Djava.library.path=${natives_directory}", "-cp", "${classpath}"],
            "game": ["--username", "${auth_player_name}", "--version", "${version_name}",
                     "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
                     "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
                     "--accessToken", "${auth_access_token}"],
        }

    pubkey = make_keys(out)

    description = {
        "profile": profile_name, "runtime_format": runtime_format, "seed": seed,
        "version": BUILD_VERSION, "minecraft": MINECRAFT, "pubkey": pubkey,
        "files": entries, "launch": launch, "runtime": runtime, "runtime_files": runtime_files,
        "manifest_path": MANIFEST_PATH,
    }
    write_description(out, description)
    return description


def make_keys(out):
    """Writes keys/build and keys/other and pubkey.txt; answers the Base64 of build.pub."""
    keys = os.path.join(out, "keys")
    os.makedirs(keys, exist_ok=True)
    pubkey = make_key(os.path.join(keys, "build.pub"), os.path.join(keys, "build.key"))
    make_key(os.path.join(keys, "other.pub"), os.path.join(keys, "other.key"))
    with open(os.path.join(out, "pubkey.txt"), "w") as f:
        f.write(pubkey)
    return pubkey


def write_description(out, description):
    with open(os.path.join(out, "build.json"), "w") as f:
        json.dump(description, f, indent=1)


def load_build(out):
    with open(os.path.join(out, "build.json")) as f:
        return json.load(f)


def manifest_document(build, base_url, variant):
    files = []
    for entry in build["files"]:
        record = {"path": entry["path"], "url": base_url + "/" + entry["url_path"],
                  "size": entry["size"], "hash": entry["hash"], "algorithm": entry["algorithm"],
                  "platform": entry["platform"]}
        if "option" in entry:
            record["option"] = entry["option"]
        if entry.get("preserve"):
            record["preserve"] = True
        files.append(record)
    extra = {"path": None, "url": None, "size": 5, "hash": digest("sha1", b"hello"),
             "algorithm": "sha1", "platform": "all"}
    if variant == "unsafe-path":
        files.append(dict(extra, path="../escape.txt", url=base_url + "/files/escape.txt"))
    elif variant == "missing-file":
        files.append(dict(extra, path="config/absent.txt", url=base_url + "/files/absent.txt"))
    document = {
        "schema": 1, "id": "minigame", "version": build["version"],
        "minecraft": build["minecraft"], "fabric": "0.17.2", "java": 25,
        "server": "play.velmoran.ru:25565", "files": files,
        "launch": build["launch"], "runtime": build["runtime"],
    }
    return (json.dumps(document, indent=2, ensure_ascii=False) + "\n").encode()


VARIANTS = ("good", "tampered", "other-key", "legacy", "unsafe-path", "missing-file")


def publish(out, base_url, variant):
    if variant not in VARIANTS:
        raise SystemExit(f"unknown variant {variant}; known: {', '.join(VARIANTS)}")
    build = load_build(out)
    manifest = manifest_document(build, base_url.rstrip("/"), variant)
    target = os.path.join(out, "site", MANIFEST_PATH)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(manifest)
    key = os.path.join(out, "keys", ("other" if variant == "other-key" else "build") + ".key")
    signature_file = os.path.join(out, "manifest.minisig")
    command = ["minisign", "-S", "-s", key, "-m", target, "-x", signature_file]
    if variant == "legacy":
        command.append("-l")
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(signature_file, "rb") as f:
        signature = base64.b64encode(f.read()) + b"\n"
    with open(target + ".sig", "wb") as f:
        f.write(signature)
    if variant == "tampered":
        with open(target, "wb") as f:
            f.write(manifest.replace(build["version"].encode(), b"2025.06.2", 1))
    return target


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("make")
    make.add_argument("out")
    make.add_argument("--profile", type=profile_name, default="small")
    make.add_argument("--runtime-format", choices=("tar.gz", "zip"), default="tar.gz")
    make.add_argument("--seed", type=int, default=1)
    make.add_argument("--reuse", action="store_true")
    pub = commands.add_parser("publish")
    pub.add_argument("out")
    pub.add_argument("--base-url", required=True)
    pub.add_argument("--variant", default="good")
    args = parser.parse_args()
    if args.command == "make":
        if args.reuse and os.path.exists(os.path.join(args.out, "build.json")):
            old = load_build(args.out)
            if (old["profile"], old["runtime_format"], old["seed"]) == (
                    args.profile, args.runtime_format, args.seed):
                return
        os.makedirs(args.out, exist_ok=True)
        make_build(args.out, args.profile, args.runtime_format, args.seed)
    else:
        publish(args.out, args.base_url, args.variant)


if __name__ == "__main__":
    sys.exit(main())
