"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, FakeNative, settle } = require("./harness");

const bridgeOnly = (native) => openPage({ native, scripts: ["bridge.js"] });

test("each method sends its own action with its input, or null", async () => {
  const page = await bridgeOnly(new FakeNative());
  const api = page.window.launcher;
  const cases = [
    ["login", [{ login: "a", password: "b", remember: true }], { login: "a", password: "b", remember: true }],
    ["current", [], null],
    ["remembered", [], null],
    ["forget", [], null],
    ["logout", [], null],
    ["website", ["profile"], "profile"],
    ["minimize", [], null],
    ["close", [], null],
    ["layout", ["catalog"], "catalog"],
    ["layout", [], null],
    ["gameStatus", [], null],
    ["installGame", [], null],
    ["launchGame", [], null],
    ["getSettings", [], null],
    ["saveSettings", [{ ramGb: 6 }], { ramGb: 6 }],
    ["checkUpdates", [], null],
    ["serverStatus", [], null],
    ["appVersion", [], null],
    ["openInstance", [], null],
  ];
  for (const [method, args, input] of cases) {
    page.native.calls = [];
    const result = await api[method](...args);
    assert.equal(result.ok, true, method);
    assert.deepEqual(page.native.calls, [{ command: "launcher_command", action: method, input }], method);
  }
  assert.equal("drag" in api, false, "drag is sent by the title bar, not by a method");
});

test("answers become results that never reject", async () => {
  const native = new FakeNative()
    .answer("appVersion", "0.4.12")
    .fail("current", "Сайт недоступен.")
    .on("gameStatus", () => { throw new Error("broken pipe"); })
    .on("serverStatus", () => Promise.reject({ code: 5 }));
  const page = await bridgeOnly(native);
  const api = page.window.launcher;
  const rows = [
    ["appVersion", { ok: true, value: "0.4.12" }],
    ["current", { ok: false, error: "Сайт недоступен." }],
    ["gameStatus", { ok: false, error: "Не удалось выполнить действие." }],
    ["serverStatus", { ok: false, error: "Не удалось выполнить действие." }],
  ];
  for (const [method, expected] of rows) {
    assert.deepEqual({ ...(await api[method]()) }, expected, method);
  }
});

test("the bridge object cannot be replaced or extended", async () => {
  const page = await bridgeOnly(new FakeNative());
  const { window } = page;
  const original = window.launcher;
  assert.equal(Object.isFrozen(original), true);
  window.eval("try { window.launcher = {}; } catch (e) {} try { window.launcher.login = null; } catch (e) {}");
  window.eval("try { window.launcher.extra = 1; } catch (e) {}");
  assert.equal(window.launcher, original);
  assert.equal(typeof window.launcher.login, "function");
  assert.equal(window.launcher.extra, undefined);
});

test("a successful logout tells every account listener before it resolves", async () => {
  const native = new FakeNative().hold("logout");
  const page = await bridgeOnly(native);
  const api = page.window.launcher;
  const heard = [];
  const first = (value) => heard.push(["first", value]);
  const second = (value) => heard.push(["second", value]);
  api.onAccount(first);
  api.onAccount(first); // held once
  const stopSecond = api.onAccount(second);

  let resolvedWith = null;
  api.logout().then((result) => { resolvedWith = { heard: heard.length, ok: result.ok }; });
  await native.reply("logout", null);
  assert.deepEqual(heard, [["first", null], ["second", null]]);
  assert.deepEqual(resolvedWith, { heard: 2, ok: true });

  stopSecond();
  heard.length = 0;
  api.logout();
  await native.reply("logout", null);
  assert.deepEqual(heard, [["first", null]]);

  heard.length = 0;
  api.logout();
  await native.refuse("logout", "Не удалось удалить сохранённый пароль.");
  assert.deepEqual(heard, [], "a failed logout notifies nobody");
});

test("a primary press on the title bar away from its buttons starts a window drag", async () => {
  const page = await bridgeOnly(new FakeNative());
  const { document, window } = page;
  const rows = [
    ["the bar's empty area", document.querySelector(".titlebar"), 0, 1],
    ["the brand logo", document.querySelector(".brand-icon"), 0, 1],
    ["the minimize button", document.getElementById("minimize"), 0, 0],
    ["the close button", document.getElementById("close"), 0, 0],
    ["the bar with the secondary button", document.querySelector(".titlebar"), 2, 0],
    ["the bar with the middle button", document.querySelector(".titlebar"), 1, 0],
    ["the sign-in form", document.getElementById("identifier"), 0, 0],
    ["the page body", document.body, 0, 0],
  ];
  for (const [where, element, button, drags] of rows) {
    page.native.calls = [];
    element.dispatchEvent(new window.MouseEvent("mousedown", { button, bubbles: true }));
    await settle();
    assert.equal(page.native.sent("drag").length, drags, where);
  }
});

test("without the window's invoke there is no bridge and no drag", async () => {
  const native = new FakeNative();
  const page = await openPage({ native, bridge: false, scripts: ["bridge.js"] });
  assert.equal(page.window.launcher, undefined);
  page.document.querySelector(".titlebar")
    .dispatchEvent(new page.window.MouseEvent("mousedown", { button: 0, bubbles: true }));
  await settle();
  assert.deepEqual(native.calls, []);
});
