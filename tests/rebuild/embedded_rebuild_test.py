#!/usr/bin/python3
"""A rebuild never ships old embedded files: every object that pulls a file in with .incbin is
compiled again when that file changes, under either generator, with a warm compiler cache.

    python3 embedded_rebuild_test.py --source DIR --work DIR [--jobs N]

The program embeds four kinds of file: the configuration text (site address and updater key),
the trusted roots, the window module and the compressed page files. Neither the compiler's
dependency list nor a compiler cache sees a file that the assembler reads, so a build may keep
an object made from the old bytes. Each tree (the program alone, no tests or benchmarks) is
configured from a copy of the sources and built; then each step changes embedded inputs, builds
again and reads the new bytes back out of the program. The trees are built one after the other
in the same place with one compiler cache of the work folder's own (kept between runs), so
every rebuild meets a cache that holds the objects of the build before it.
"""
import argparse
import os
import pathlib
import secrets
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "support"))
from minisign_key import make_key  # noqa: E402

PROGRAM = "velmoran-launcher"
WINDOW_SOURCE = pathlib.Path("launcher/shell/gtk/gtk_shell.cpp")
STRIPPED_MODULE = pathlib.Path("launcher/shell/gtk/velmoran-window.stripped.so")
CONFIG_TEXT = "velmoran_release_config-launcher.json"
PAGE_ICON = pathlib.Path("src/assets/logo.ico")
PAGE_BLOB = "velmoran_page_assets.bin"
SYSTEM_ROOTS = pathlib.Path("/etc/ssl/certs/ca-certificates.crt")
# What a build of the tree may take; it bounds a hung build, not the pace of a working one.
BUILD_LIMIT_SECONDS = 900
# The embedding does not depend on optimisation: the tree compiles without it, in a fraction of
# the time.
CONFIGURE_FLAGS = ["-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_C_FLAGS_DEBUG=-O0",
                   "-DCMAKE_CXX_FLAGS_DEBUG=-O0", "-DVELMORAN_BUILD_TESTS=OFF",
                   "-DVELMORAN_BUILD_BENCHMARKS=OFF"]

ARGS = None


def new_updater_key(folder):
    """The 152-character Base64 form of a fresh minisign public key."""
    public = folder / f"key-{secrets.token_hex(4)}.pub"
    return make_key(public, str(public) + ".key")


def roots_bundle(mark):
    """A PEM bundle that differs from any other run's: text outside the certificates is
    allowed and embedded like the rest."""
    return SYSTEM_ROOTS.read_bytes() + f"# bundle {mark}\n".encode()


def window_section(program, folder):
    out = folder / "window-section.so"
    subprocess.run(["objcopy", "-O", "binary", "--only-section=.velmoran_window", str(program),
                    str(out)], check=True)
    return out.read_bytes()


class Tree:
    """One build folder configured from the copy of the sources, with the work folder's cache."""

    def __init__(self, work, source, roots, generator, unity, settings):
        self.work = work
        self.source = source
        self.roots = roots
        self.folder = work / "tree"
        self.environment = dict(os.environ, CCACHE_DIR=str(work / "ccache"), CCACHE_MAXSIZE="2G")
        for inherited in ("CCACHE_DISABLE", "CCACHE_RECACHE", "MAKEFLAGS", "MFLAGS"):
            self.environment.pop(inherited, None)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.cmake(["-S", str(source), "-B", str(self.folder), "-G", generator,
                    f"-DVELMORAN_UNITY_BUILD={'ON' if unity else 'OFF'}",
                    f"-DVELMORAN_ASSET_CACHE={work / 'compressed-assets'}"]
                   + CONFIGURE_FLAGS + [f"-D{name}={value}" for name, value in settings.items()])

    def cmake(self, arguments):
        run = subprocess.run(["cmake"] + arguments, env=self.environment, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, timeout=BUILD_LIMIT_SECONDS)
        if run.returncode != 0:
            raise AssertionError(f"cmake {' '.join(arguments)} failed:\n{run.stdout[-4000:]}")
        return run.stdout

    def configure(self, settings):
        self.cmake([str(self.folder)] + [f"-D{name}={value}" for name, value in settings.items()])

    def build(self):
        return self.cmake(["--build", str(self.folder), "-j", str(ARGS.jobs), "--target", PROGRAM])

    def program(self):
        return (self.folder / PROGRAM).read_bytes()


def cache_calls(environment):
    """How many compiles the cache has answered or filled since its counters were zeroed."""
    stats = subprocess.run(["ccache", "--print-stats"], env=environment, check=True,
                           stdout=subprocess.PIPE, text=True).stdout
    counters = dict(line.split("\t") for line in stats.splitlines() if "\t" in line)
    return sum(int(counters.get(name, 0)) for name in
               ("direct_cache_hit", "preprocessed_cache_hit", "cache_miss"))


# Each change: what it does to the tree, and what the program must carry afterwards.
def change_updater_key(tree, state):
    state["old_keys"].append(state["key"])
    state["key"] = new_updater_key(tree.work)
    tree.configure({"VELMORAN_UPDATER_PUBKEY": state["key"]})


def carries_updater_key(tree, state):
    program = tree.program()
    text = (tree.folder / CONFIG_TEXT).read_bytes()
    problems = []
    if state["key"].encode() not in program:
        problems.append("the program does not carry the configured updater key")
    for old in state["old_keys"]:
        if old.encode() in program:
            problems.append(f"the program still carries the earlier key ...{old[-24:]}")
    if text + b"\0" not in program:
        problems.append(f"the program does not carry {CONFIG_TEXT} as configured")
    return problems


def rewrite_roots(tree, state):
    state["old_roots"].append(state["roots"])
    state["roots"] = roots_bundle(secrets.token_hex(8))
    tree.roots.write_bytes(state["roots"])


def carries_roots(tree, state):
    program = tree.program()
    problems = []
    if state["roots"] + b"\0" not in program:
        problems.append("the program does not carry the trusted roots as the bundle holds them")
    for old in state["old_roots"]:
        if old + b"\0" in program:
            problems.append("the program still carries an earlier bundle")
    return problems


def edit_window(tree, state):
    source = tree.source / WINDOW_SOURCE
    mark = secrets.token_hex(8)
    # A constant the module keeps (used, so the compiler keeps it): new bytes in the module.
    source.write_text(source.read_text() + "\n[[gnu::used]] static const char rebuild_mark[] = "
                      f"\"{mark}\";\n")


def carries_window(tree, _state):
    module = (tree.folder / STRIPPED_MODULE).read_bytes()
    section = window_section(tree.folder / PROGRAM, tree.work)
    if section != module:
        return [f"the program's window section ({len(section)} bytes) is not the stripped "
                f"module ({len(module)} bytes)"]
    return []


def change_page_file(tree, _state):
    # One byte of the icon changed, its size kept: the table's entry (offset and sizes) stays
    # as it was in most cases, and only the compressed bytes differ.
    icon = tree.source / PAGE_ICON
    data = bytearray(icon.read_bytes())
    data[len(data) // 2] ^= 0xFF
    icon.write_bytes(bytes(data))


def carries_page_files(tree, _state):
    blob = (tree.folder / PAGE_BLOB).read_bytes()
    if blob not in tree.program():
        return [f"the program does not carry {PAGE_BLOB} as the build made it"]
    return []


CHANGES = {
    "updater key set anew": (change_updater_key, carries_updater_key),
    "trusted roots rewritten in place": (rewrite_roots, carries_roots),
    "window source edited": (edit_window, carries_window),
    "page file changed in place": (change_page_file, carries_page_files),
}

# The trees: (generator, unity build). The unity build is where a dependency set on the
# embedding source alone is lost; without it, the rebuild meets the compiler cache alone.
TREES = [("Ninja", True), ("Unix Makefiles", True), ("Ninja", False)]
# Each step makes its changes and then builds once. The roots are rewritten in a step of their
# own, with no CMake run of the test's: the build has to notice the bundle by itself.
STEPS = [("updater key set anew", "window source edited", "page file changed in place"),
         ("trusted roots rewritten in place",)]


def copy_sources(source, target):
    """The checkout without what the repository ignores (build folders, node modules) and
    without any other folder that holds a CMake cache."""
    def ignored(folder, names):
        def skipped(name):
            path = pathlib.Path(folder, name)
            if name == ".git":
                return True
            if not path.is_dir() or path.is_symlink():
                return False
            return (name in ("node_modules", "__pycache__") or name.startswith("build")
                    or (path / "CMakeCache.txt").exists())
        return [name for name in names if skipped(name)]
    shutil.rmtree(target, ignore_errors=True)
    shutil.copytree(source, target, ignore=ignored, symlinks=True)


def problems_of(tree, state, changes):
    return [f"{change}: {problem}" for change in changes
            for problem in CHANGES[change][1](tree, state)]


class EmbeddedFilesAreRebuilt(unittest.TestCase):
    def test_a_changed_embedded_file_reaches_the_program(self):
        if shutil.which("ccache") is None:
            self.fail("ccache is not installed (scripts/setup installs it)")
        work = pathlib.Path(ARGS.work)
        work.mkdir(parents=True, exist_ok=True)
        for generator, unity in TREES:
            name = f"{generator}, unity build {'on' if unity else 'off'}"
            print(f"\n{name}", file=sys.stderr, flush=True)
            with self.subTest(name):
                self.build_change_and_rebuild(work, generator, unity)

    def build_change_and_rebuild(self, work, generator, unity):
        source = work / "source"
        copy_sources(pathlib.Path(ARGS.source), source)
        roots = work / "roots.pem"
        state = {"key": new_updater_key(work), "old_keys": [],
                 "roots": roots_bundle(secrets.token_hex(8)), "old_roots": []}
        roots.write_bytes(state["roots"])
        tree = Tree(work, source, roots, generator, unity,
                    {"VELMORAN_UPDATER_PUBKEY": state["key"],
                     "VELMORAN_TRUSTED_ROOTS": str(roots)})
        subprocess.run(["ccache", "-z"], env=tree.environment, check=True,
                       stdout=subprocess.DEVNULL)
        tree.build()
        self.assertEqual(problems_of(tree, state, CHANGES), [], "the first build")
        for step in STEPS:
            for change in step:
                CHANGES[change][0](tree, state)
            tree.build()
            self.assertEqual(problems_of(tree, state, step), [], "the rebuild after the change")
        self.assertGreater(cache_calls(tree.environment), 0,
                           "the builds did not go through the compiler cache")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", type=int, default=4)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
