#!/usr/bin/python3
"""Makes the page's three Inter faces and their licence text from the Inter 4.001 release.

    /usr/bin/python3 tools/assets/make_fonts.py [--out src/assets]

The faces come from the npm registry's inter-ui package (fetched with `npm pack`, checked
against the integrity pinned below), which carries the release's static faces as WOFF2 files
with TrueType outlines. The page wants plain TrueType files, so each face is unpacked to one;
its outlines, tables and version stay those of the release. The licence text is the package's
own LICENSE.txt, so it always matches the fonts we ship. Needs python3-fonttools with the
brotli module (python3-brotli) and npm; the build itself uses the files committed in src/.
"""
import argparse
import base64
import hashlib
import pathlib
import subprocess
import sys
import tarfile
import tempfile

from fontTools.ttLib import TTFont

PACKAGE = "inter-ui@4.1.1"
PACKAGE_INTEGRITY = ("sha512-451h0J29HyOmA+JXgSi/6M12tL7ZCZ8arYKZUXiOXTJpJbAKqJvFh3k5SiV3x7tKe0C0"
                     "KyrKUUiQIvvZ2PQDcA==")
VERSION = "Version 4.001"
FACES = {"inter-400.ttf": ("package/web/Inter-Regular.woff2", 400),
         "inter-600.ttf": ("package/web/Inter-SemiBold.woff2", 600),
         "inter-800.ttf": ("package/web/Inter-ExtraBold.woff2", 800)}
LICENCE = "package/LICENSE.txt"


def fetch_package(folder):
    """The package's tarball in `folder`, refused unless its digest is the pinned one."""
    name = subprocess.run(["npm", "pack", "--silent", PACKAGE], cwd=folder, check=True,
                          stdout=subprocess.PIPE, text=True).stdout.strip().splitlines()[-1]
    tarball = pathlib.Path(folder) / name
    digest = "sha512-" + base64.b64encode(hashlib.sha512(tarball.read_bytes()).digest()).decode()
    if digest != PACKAGE_INTEGRITY:
        sys.exit(f"make_fonts: {PACKAGE} is not the package this tool was made for ({digest})")
    return tarball


def checked_face(font, weight, source):
    """Refuses a face that is not the release's static TrueType face of that weight."""
    version = font["name"].getDebugName(5) or ""
    problems = []
    if not version.startswith(VERSION + ";") and version != VERSION:
        problems.append(f"version {version!r}")
    if "glyf" not in font or "CFF " in font or "fvar" in font:
        problems.append("not static TrueType outlines")
    if font["OS/2"].usWeightClass != weight:
        problems.append(f"weight {font['OS/2'].usWeightClass}")
    if problems:
        sys.exit(f"make_fonts: {source}: " + ", ".join(problems))
    return font


def make_faces(archive, out):
    for target, (member, weight) in FACES.items():
        with archive.extractfile(member) as packed:
            font = checked_face(TTFont(packed, recalcTimestamp=False), weight, member)
        font.flavor = None  # the same tables, stored as a plain TrueType file
        font.save(out / target)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", default="src/assets")
    out = pathlib.Path(parser.parse_args().out)
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="inter-") as folder:
        with tarfile.open(fetch_package(folder)) as archive:
            make_faces(archive, out)
            with archive.extractfile(LICENCE) as licence:
                (out / "Inter-OFL.txt").write_bytes(licence.read())


if __name__ == "__main__":
    main()
