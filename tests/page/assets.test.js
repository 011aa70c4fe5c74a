"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { SRC } = require("./harness");

const asset = (name) => fs.readFileSync(path.join(SRC, "assets", name));
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// width, height, bit depth and colour type from a PNG's header chunk
function pngHeader(bytes) {
  assert.deepEqual(bytes.subarray(0, 8), PNG_SIGNATURE);
  assert.equal(bytes.toString("latin1", 12, 16), "IHDR");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), depth: bytes[24], colour: bytes[25] };
}

const RGB = 2;
const RGBA = 6;

test("the pictures have their sizes and colour forms", () => {
  assert.deepEqual(pngHeader(asset("minigame-banner.png")), { width: 1672, height: 941, depth: 8, colour: RGB });
  assert.deepEqual(pngHeader(asset("logo.png")), { width: 512, height: 512, depth: 8, colour: RGBA });
});

test("the icon holds seven PNG images from 16 to 256 pixels, in order", () => {
  const ico = asset("logo.ico");
  assert.equal(ico.readUInt16LE(0), 0);
  assert.equal(ico.readUInt16LE(2), 1, "an icon, not a cursor");
  const count = ico.readUInt16LE(4);
  const sizes = [];
  for (let i = 0; i < count; i += 1) {
    const entry = 6 + 16 * i;
    const side = ico[entry] || 256;
    assert.equal(ico.readUInt16LE(entry + 6), 32, "32 bits per pixel");
    const length = ico.readUInt32LE(entry + 8);
    const offset = ico.readUInt32LE(entry + 12);
    const image = pngHeader(ico.subarray(offset, offset + length));
    assert.deepEqual([image.width, image.height, image.colour], [side, side, RGBA]);
    sizes.push(side);
  }
  assert.deepEqual(sizes, [16, 24, 32, 48, 64, 128, 256]);
});

test("the logo is a 512 pixel SVG of three filled paths in the brand colours", () => {
  const svg = new JSDOM(asset("logo.svg").toString("utf8"), { contentType: "image/svg+xml" }).window.document;
  const root = svg.documentElement;
  assert.deepEqual([root.getAttribute("width"), root.getAttribute("height"), root.getAttribute("viewBox")],
    ["512", "512", "0 0 340 340"]);
  assert.equal(svg.querySelector("title").textContent, "Velmoran VM");
  const group = root.querySelector("g");
  assert.equal(group.getAttribute("transform"), "translate(10 5)");
  assert.deepEqual([...group.querySelectorAll("path")].map((p) => p.getAttribute("fill")),
    ["#A8FF78", "#78FFD6", "#A8FF78"]);
});

// The outline kind, weight class (OS/2) and version string (name id 5) of a TrueType file.
function trueTypeFace(bytes) {
  assert.equal(bytes.readUInt32BE(0), 0x00010000, "TrueType outlines");
  const tables = bytes.readUInt16BE(4);
  const found = {};
  for (let i = 0; i < tables; i += 1) {
    const record = 12 + 16 * i;
    found[bytes.toString("latin1", record, record + 4)] = bytes.readUInt32BE(record + 8);
  }
  assert.ok("glyf" in found && !("CFF " in found) && !("fvar" in found), "static glyf outlines only");
  return { weight: bytes.readUInt16BE(found["OS/2"] + 4), version: nameString(bytes, found.name, 5) };
}

// A name of the Windows platform (UTF-16BE), as the web engines read it.
function nameString(bytes, table, nameId) {
  const count = bytes.readUInt16BE(table + 2);
  const strings = table + bytes.readUInt16BE(table + 4);
  for (let i = 0; i < count; i += 1) {
    const record = table + 6 + 12 * i;
    if (bytes.readUInt16BE(record) !== 3 || bytes.readUInt16BE(record + 6) !== nameId) continue;
    const start = strings + bytes.readUInt16BE(record + 10);
    return bytes.subarray(start, start + bytes.readUInt16BE(record + 8)).swap16().toString("utf16le");
  }
  return null;
}

test("the three Inter faces are static TrueType files of Inter 4, with the licence", () => {
  for (const [file, weight] of [["inter-400.ttf", 400], ["inter-600.ttf", 600], ["inter-800.ttf", 800]]) {
    const face = trueTypeFace(Buffer.from(asset(file)));
    assert.equal(face.weight, weight, file);
    assert.match(face.version, /^Version 4\.001(;|$)/, file);
  }
  const licence = asset("Inter-OFL.txt").toString("utf8");
  assert.match(licence.split("\n")[0], /^Copyright .*Inter Project Authors/);
  assert.match(licence, /SIL OPEN FONT LICENSE Version 1\.1/);
  assert.match(licence, /TERMINATION\n/);
});
