#!/usr/bin/env python3
"""Builds the page's asset table: every file below the given folders, Brotli-compressed, laid
out in one blob that the generated C++ source pulls in with .incbin, plus a collision-free hash
slot table so that a lookup needs no allocation, and the SHA-256 source expressions of the
page's scripts.

usage: make_asset_table.py <out.cpp> <out.bin> <brotli> [--cache=<folder>]
                           [--site-base-url=<https address>] <prefix>=<folder>...
A prefix of "" puts the folder's files at the root ("/index.html"); "test" gives "/test/...".
With --site-base-url, every @VELMORAN_SITE_HOST@ in an HTML file becomes the host name of that
address, so the page names the site this build signs in to; an HTML file that holds the
placeholder without that option stops the build.

Brotli at its best ratio costs seconds for the page's fonts, and the tables of one build (the
release's, the test build's, a test's own) share most files: with --cache, each compressed
file is kept in that folder under the hash of its bytes and of the brotli version, and a table
that needs the same bytes again takes them from there (a second table compressing them at the
same moment waits for the first). The files of one table are compressed side by side.
"""
import base64
import concurrent.futures
import fcntl
import hashlib
import html
import os
import re
import subprocess
import sys
import tempfile
import urllib.parse

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".json": "application/json",
    ".svg": "image/svg+xml",
    ".png": "image/png",
    ".ico": "image/vnd.microsoft.icon",
    ".jpg": "image/jpeg",
    ".webp": "image/webp",
    ".ttf": "font/ttf",
    ".woff2": "font/woff2",
    ".txt": "text/plain; charset=utf-8",
}

# Must match slot_hash() in launcher/shell/asset_table.cpp.
def slot_hash(seed, key):
    h = (2166136261 ^ seed) & 0xFFFFFFFF
    for byte in key.encode("utf-8"):
        h ^= byte
        h = (h * 16777619) & 0xFFFFFFFF
    h ^= h >> 16
    h = (h * 0x85EBCA6B) & 0xFFFFFFFF
    h ^= h >> 13
    h = (h * 0xC2B2AE35) & 0xFFFFFFFF
    h ^= h >> 16
    return h


def collect(specs):
    files = []
    for spec in specs:
        prefix, _, folder = spec.partition("=")
        if not os.path.isdir(folder):
            continue
        for root, dirs, names in os.walk(folder):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(root, name)
                relative = os.path.relpath(path, folder).replace(os.sep, "/")
                key = "/" + (prefix + "/" if prefix else "") + relative
                files.append((key, path))
    keys = [k for k, _ in files]
    if len(keys) != len(set(keys)):
        sys.exit("make_asset_table: two files map to the same key")
    return files


def script_hash(data):
    return "'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode() + "'"


# The page's own scripts lead the policy's hash list in this fixed order; any other script
# follows them in key order.
SCRIPT_HASH_ORDER = ("/updates.js", "/bridge.js", "/app.js")


def script_hash_rank(key):
    if key in SCRIPT_HASH_ORDER:
        return (SCRIPT_HASH_ORDER.index(key), "")
    return (len(SCRIPT_HASH_ORDER), key)


INLINE_SCRIPT = re.compile(rb"<script\b(?![^>]*\bsrc\s*=)[^>]*>(.*?)</script\s*>", re.S | re.I)


def slot_table(keys):
    size = 1
    while size < 2 * max(len(keys), 1):
        size *= 2
    for seed in range(1 << 20):
        slots = [-1] * size
        for index, key in enumerate(keys):
            slot = slot_hash(seed, key) & (size - 1)
            if slots[slot] != -1:
                break
            slots[slot] = index
        else:
            return seed, slots
    sys.exit("make_asset_table: no seed separates the keys")


def c_string(text):
    out = '"'
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\' or byte < 0x20 or byte > 0x7E:
            out += "\\%03o" % byte
        else:
            out += ch
    return out + '"'


BROTLI_QUALITY = "11"


SITE_HOST_PLACEHOLDER = b"@VELMORAN_SITE_HOST@"


def site_host(base_url):
    host = urllib.parse.urlsplit(base_url).hostname
    if urllib.parse.urlsplit(base_url).scheme != "https" or not host:
        sys.exit("make_asset_table: %r is not an https address with a host" % base_url)
    return html.escape(host).encode("utf-8")


def filled(key, plain, host):
    """The bytes the table carries for a file: an HTML page with the site's host filled in."""
    if not key.lower().endswith(".html") or SITE_HOST_PLACEHOLDER not in plain:
        return plain
    if host is None:
        sys.exit("make_asset_table: %s names the site host, but no --site-base-url was given" % key)
    return plain.replace(SITE_HOST_PLACEHOLDER, host)


def compress(brotli, plain):
    return subprocess.run([brotli, "-c", "-q", BROTLI_QUALITY], input=plain, check=True,
                          stdout=subprocess.PIPE).stdout


def compress_cached(brotli, version, cache, plain):
    digest = hashlib.sha256(version + b"\0q" + BROTLI_QUALITY.encode() + b"\0" + plain)
    name = os.path.join(cache, digest.hexdigest() + ".br")
    with open(name + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if os.path.exists(name):
            with open(name, "rb") as f:
                return f.read()
        packed = compress(brotli, plain)
        handle, temporary = tempfile.mkstemp(dir=cache, suffix=".part")
        with os.fdopen(handle, "wb") as f:
            f.write(packed)
        os.replace(temporary, name)
        return packed


def main():
    out_cpp, out_bin, brotli = sys.argv[1:4]
    specs = sys.argv[4:]
    cache = None
    host = None
    while specs and specs[0].startswith("--"):
        option, _, value = specs.pop(0).partition("=")
        if option == "--cache":
            cache = value
        elif option == "--site-base-url":
            host = site_host(value)
        else:
            sys.exit("make_asset_table: unknown option " + option)
    if cache is not None:
        os.makedirs(cache, exist_ok=True)
        version = subprocess.run([brotli, "--version"], check=True,
                                 stdout=subprocess.PIPE).stdout
    files = collect(specs)
    plains = []
    for key, path in files:
        with open(path, "rb") as f:
            plains.append(filled(key, f.read(), host))
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
        if cache is None:
            packs = list(pool.map(lambda plain: compress(brotli, plain), plains))
        else:
            packs = list(pool.map(lambda plain: compress_cached(brotli, version, cache, plain),
                                  plains))
    blob = bytearray()
    entries = []
    script_hashes = []
    inline_hashes = []
    for (key, path), plain, packed in zip(files, plains, packs):
        ext = os.path.splitext(key)[1].lower()
        entries.append((key, len(blob), len(packed), len(plain),
                        CONTENT_TYPES.get(ext, "application/octet-stream")))
        blob += packed
        if ext == ".js":
            script_hashes.append((script_hash_rank(key), script_hash(plain)))
        if ext == ".html":
            inline = [script_hash(m.group(1)) for m in INLINE_SCRIPT.finditer(plain)
                      if m.group(1).strip()]
            inline_hashes.append((key, inline))
    script_hashes = [text for _, text in sorted(script_hashes)]
    seed, slots = slot_table([e[0] for e in entries])

    with open(out_bin, "wb") as f:
        f.write(blob or b"\0")
    lines = [
        "// Generated by cmake/make_asset_table.py; do not edit.",
        '#include "shell/asset_table.h"',
        "",
        "namespace {",
        "// The Brotli streams of every entry, one after the other. The assembler comment",
        "// carries their digest: new bytes make new source text, which the build tool and a",
        "// compiler cache see (neither sees the file that .incbin reads).",
        'asm("# asset blob: sha256 %s\\n"' % hashlib.sha256(blob or b"\0").hexdigest(),
        '    ".section .rodata\\n"',
        '    ".balign 16\\n"',
        '    "velmoran_asset_blob:\\n"',
        '    ".incbin \\"%s\\"\\n"' % out_bin.replace("\\", "\\\\").replace('"', '\\"'),
        '    ".previous\\n");',
        "}  // namespace",
        'extern "C" const unsigned char velmoran_asset_blob[];',
        "",
        "namespace velmoran::shell {",
        "namespace {",
        "constexpr AssetEntry ENTRIES[] = {",
    ]
    for key, offset, size, plain, ctype in entries:
        lines.append("    {%s, %d, %d, %d, %s}," % (c_string(key), offset, size, plain,
                                                    c_string(ctype)))
    if not entries:
        lines.append("    {\"\", 0, 0, 0, \"\"},")
    lines.append("};")
    lines.append("constexpr int SLOTS[] = {%s};" % ", ".join(str(s) for s in slots))
    lines.append("constexpr std::string_view SCRIPT_HASHES[] = {%s};" %
                 ", ".join(c_string(h) for h in script_hashes + [""]))
    for number, (key, hashes) in enumerate(inline_hashes):
        lines.append("constexpr std::string_view INLINE_%d[] = {%s};" %
                     (number, ", ".join(c_string(h) for h in hashes + [""])))
    lines.append("constexpr InlineScriptHashes INLINE[] = {%s};" % ", ".join(
        "{%s, {INLINE_%d, %d}}" % (c_string(key), n, len(h))
        for n, (key, h) in enumerate(inline_hashes)) if inline_hashes else
        "constexpr InlineScriptHashes INLINE[] = {{\"\", {}}};")
    lines += [
        "}  // namespace",
        "",
        "const AssetTable& embedded_asset_table() {",
        "  static constexpr AssetTable table{",
        "      velmoran_asset_blob,",
        "      std::span<const AssetEntry>(ENTRIES, %d)," % len(entries),
        "      SLOTS,",
        "      %du," % seed,
        "      std::span<const std::string_view>(SCRIPT_HASHES, %d)," % len(script_hashes),
        "      std::span<const InlineScriptHashes>(INLINE, %d)};" % len(inline_hashes),
        "  return table;",
        "}",
        "",
        "}  // namespace velmoran::shell",
        "",
    ]
    text = "\n".join(lines)
    if not os.path.exists(out_cpp) or open(out_cpp).read() != text:
        with open(out_cpp, "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
