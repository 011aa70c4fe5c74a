"use strict";

// The asset table tool of the build, run over the real page folder: what the program embeds.
const test = require("node:test");
const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const zlib = require("node:zlib");
const { spawnSync } = require("node:child_process");
const { JSDOM } = require("jsdom");
const { readSource, SRC } = require("./harness");

const TOOL = path.resolve(SRC, "../cmake/make_asset_table.py");
// Shared by every table of this run, as the build's tables share theirs: the fonts and the
// banner are compressed once.
const CACHE = fs.mkdtempSync(path.join(os.tmpdir(), "asset-cache-"));
test.after(() => fs.rmSync(CACHE, { recursive: true, force: true }));

// Runs the tool as the build does; answers its exit status and message, and the table.
function makeTable(...options) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "asset-table-"));
  try {
    const cpp = path.join(folder, "table.cpp");
    const bin = path.join(folder, "table.bin");
    const run = spawnSync("python3", [TOOL, cpp, bin, "brotli", "--cache=" + CACHE, ...options,
      "=" + SRC],
      { encoding: "utf8" });
    if (run.status !== 0) return { status: run.status, message: run.stderr.trim() };
    return { status: 0, ...readTable(fs.readFileSync(cpp, "utf8"), fs.readFileSync(bin)) };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

// The generated source's entries, decompressed from the blob, and its script hashes in order.
function readTable(source, blob) {
  const files = new Map();
  for (const m of source.matchAll(/^ {4}\{"([^"]+)", (\d+), (\d+), (\d+), "/gm)) {
    const [, key, offset, stored, plain] = m;
    const bytes = zlib.brotliDecompressSync(blob.subarray(Number(offset), Number(offset) + Number(stored)));
    assert.equal(bytes.length, Number(plain), key);
    files.set(key, bytes);
  }
  const list = source.match(/SCRIPT_HASHES\[\] = \{(.*)\};/)[1];
  const hashes = [...list.matchAll(/"([^"]+)"/g)].map((m) => m[1]);
  return { files, hashes };
}

const scriptHash = (bytes) => "'sha256-" + crypto.createHash("sha256").update(bytes).digest("base64") + "'";

test("the sign-in subtitle names the host of the site the build signs in to", () => {
  const rows = [
    // the build's site address, the host the page names
    ["https://velmoran.ru", "velmoran.ru"],
    ["https://play.example.org:8443", "play.example.org"],
    ["https://Mirror.Velmoran.NET", "mirror.velmoran.net"],
  ];
  for (const [address, host] of rows) {
    const table = makeTable("--site-base-url=" + address);
    assert.equal(table.status, 0, table.message);
    const page = new JSDOM(table.files.get("/index.html").toString("utf8")).window.document;
    const subtitle = page.querySelector(".subtitle");
    assert.equal(subtitle.textContent,
      "Используй ник или e-mail и пароль" + "от своего аккаунта на " + host + ".", address);
    assert.equal(subtitle.querySelectorAll("br").length, 1);
    assert.doesNotMatch(table.files.get("/index.html").toString("utf8"), /@VELMORAN_SITE_HOST@/);
  }
});

test("a page that names the site host is not built without the site's address", () => {
  const rows = [
    // options, what the tool says
    [[], /no --site-base-url/],
    [["--site-base-url=http://velmoran.ru"], /not an https address/],
    [["--site-base-url=velmoran.ru"], /not an https address/],
  ];
  for (const [options, said] of rows) {
    const table = makeTable(...options);
    assert.notEqual(table.status, 0, options.join(" "));
    assert.match(table.message, said, options.join(" "));
  }
});

test("the policy's script hashes are those of the embedded scripts, updates.js first", () => {
  const table = makeTable("--site-base-url=https://velmoran.ru");
  assert.equal(table.status, 0, table.message);
  const scripts = ["/updates.js", "/bridge.js", "/app.js"];
  assert.deepEqual(table.hashes, scripts.map((key) => scriptHash(table.files.get(key))));
  assert.deepEqual(table.hashes, scripts.map((key) => scriptHash(readSource(key.slice(1)))));
  for (const hash of table.hashes) assert.equal(hash.length, 53);
});

test("every other file is embedded byte for byte", () => {
  const table = makeTable("--site-base-url=https://velmoran.ru");
  assert.equal(table.files.size, 14);
  for (const [key, bytes] of table.files) {
    if (key === "/index.html") continue;
    assert.ok(bytes.equals(fs.readFileSync(path.join(SRC, key))), key);
  }
});
