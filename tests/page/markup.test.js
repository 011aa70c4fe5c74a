"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");
const { readSource, readPage, SRC } = require("./harness");

const document = new JSDOM(readPage()).window.document;
const SCRIPTS = ["bridge.js", "app.js", "updates.js"];

function literalsIn(text) {
  return [...text.matchAll(/"([^"\\]*)"/g)].map((m) => m[1]);
}

// Every id a script can ask for: literal byId / getElementById arguments, and the literal lists
// that the scripts walk with byId.
function idsLookedUp(source) {
  const ids = new Set();
  for (const m of source.matchAll(/(?:byId|getElementById)\(\s*"([^"]+)"\s*\)/g)) ids.add(m[1]);
  for (const m of source.matchAll(/\[([^\]]*)\]\.map\(byId\)/g)) literalsIn(m[1]).forEach((id) => ids.add(id));
  for (const m of source.matchAll(/for \(const id of \[([^\]]*)\]\)/g)) literalsIn(m[1]).forEach((id) => ids.add(id));
  return ids;
}

test("every id the scripts look up exists in the markup", () => {
  let count = 0;
  for (const script of SCRIPTS) {
    for (const id of idsLookedUp(readSource(script))) {
      count += 1;
      assert.ok(document.getElementById(id), `${script} looks up #${id}`);
    }
  }
  assert.ok(count > 40, "the lookups were found at all");
  for (const tab of document.querySelectorAll("[data-tab]")) {
    assert.ok(document.getElementById("panel-" + tab.dataset.tab), "panel of tab " + tab.dataset.tab);
  }
  assert.ok(document.querySelector(".titlebar"), "the drag area");
  assert.ok(document.querySelector(".player-actions"), "the account box");
});

test("ids are unique and every id a stylesheet names exists", () => {
  const ids = [...document.querySelectorAll("[id]")].map((element) => element.id);
  assert.deepEqual(ids.filter((id, i) => ids.indexOf(id) !== i), []);
  for (const sheet of ["style.css", "workspace.css"]) {
    const css = readSource(sheet).replace(/\/\*[\s\S]*?\*\//g, "").replace(/url\([^)]*\)/g, "");
    for (const m of css.matchAll(/#([a-z][a-z0-9-]*)/g)) {
      if (/^[0-9a-f]{3,8}$/.test(m[1])) continue; // a colour
      assert.ok(ids.includes(m[1]), `${sheet} styles #${m[1]}`);
    }
  }
});

test("the page folder holds exactly its fourteen files and the page loads only them", () => {
  const files = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else files.push(path.relative(SRC, full));
    }
  };
  walk(SRC);
  assert.deepEqual(files.sort(), [
    "app.js", "assets/Inter-OFL.txt", "assets/inter-400.ttf", "assets/inter-600.ttf",
    "assets/inter-800.ttf", "assets/logo.ico", "assets/logo.png", "assets/logo.svg",
    "assets/minigame-banner.png", "bridge.js", "index.html", "style.css", "updates.js",
    "workspace.css",
  ]);

  const references = [
    ...[...document.querySelectorAll("script")].map((s) => s.getAttribute("src")),
    ...[...document.querySelectorAll("link[rel=stylesheet]")].map((l) => l.getAttribute("href")),
    ...[...document.querySelectorAll("img")].map((i) => i.getAttribute("src")),
    ...["style.css", "workspace.css"].flatMap((sheet) =>
      [...readSource(sheet).matchAll(/url\("([^"]+)"\)/g)].map((m) => m[1])),
  ];
  for (const reference of references) {
    assert.match(reference, /^[a-z][a-z0-9./-]*$/i, "a plain relative reference");
    assert.ok(files.includes(reference), reference);
  }
  assert.deepEqual([...document.querySelectorAll("script")].map((s) => s.getAttribute("src")), SCRIPTS);
});

test("the markup holds no inline script or style and carries the launcher's policy", () => {
  for (const script of document.querySelectorAll("script")) assert.equal(script.textContent.trim(), "");
  assert.equal(document.querySelectorAll("[style], style").length, 0);
  const html = readSource("index.html");
  assert.doesNotMatch(html, /\son[a-z]+=/i, "no inline event handlers");
  const config = JSON.parse(fs.readFileSync(path.join(SRC, "../config/launcher.json"), "utf8"));
  const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]');
  assert.equal(meta.getAttribute("content"), config.app.security.csp);
});

test("the page starts signed out with the workspace and every notice hidden", () => {
  assert.equal(document.documentElement.lang, "ru");
  assert.equal(document.body.className, "auth-mode");
  const hidden = ["workspace", "launcher-update", "install-update", "account-menu", "account-notice",
    "panel-settings", "game-progress"];
  for (const id of hidden) assert.equal(document.getElementById(id).hidden, true, id);
  for (const id of ["auth", "panel-play"]) assert.equal(document.getElementById(id).hidden, false, id);
  assert.equal(document.getElementById("server-online-dot").className, "neutral-dot");
  assert.equal(document.getElementById("tab-play").classList.contains("active"), true);
});
