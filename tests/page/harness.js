// Opens the real page from src/ in a jsdom window with a fake native side behind the real
// bridge script and a fake clock, so the tests drive timers and answers step by step.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { JSDOM } = require("jsdom");

const SRC = path.resolve(__dirname, "../../src");
const readSource = (name) => fs.readFileSync(path.join(SRC, name), "utf8");
// The page as a build embeds it: the asset table fills in the host of the build's site.
const SITE_HOST = "velmoran.ru";
const readPage = () => readSource("index.html").replaceAll("@VELMORAN_SITE_HOST@", SITE_HOST);

// Lets every promise reaction that is ready run: each turn of the event loop drains the
// microtask queue, and a few turns cover answers that hop through several awaits.
async function settle() {
  for (let i = 0; i < 4; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

class FakeClock {
  constructor(start) {
    this.now = start;
    this.timers = [];
    this.nextId = 1;
  }

  install(window) {
    window.Date.now = () => this.now;
    const add = (fn, ms, repeat) => {
      const id = this.nextId++;
      this.timers.push({ id, fn, ms: Math.max(0, Number(ms) || 0), due: this.now + (Number(ms) || 0), repeat });
      return id;
    };
    const remove = (id) => {
      this.timers = this.timers.filter((timer) => timer.id !== id);
    };
    window.setInterval = (fn, ms) => add(fn, ms, true);
    window.setTimeout = (fn, ms) => add(fn, ms, false);
    window.clearInterval = remove;
    window.clearTimeout = remove;
  }

  intervals() {
    return this.timers.filter((timer) => timer.repeat).map((timer) => timer.ms).sort((a, b) => a - b);
  }

  // Moves the time forward, firing every timer that falls due on the way, in order.
  async advance(ms) {
    const target = this.now + ms;
    for (;;) {
      const due = this.timers.filter((timer) => timer.due <= target).sort((a, b) => a.due - b.due)[0];
      if (!due) break;
      this.now = Math.max(this.now, due.due);
      if (due.repeat) due.due += Math.max(1, due.ms);
      else this.timers = this.timers.filter((timer) => timer !== due);
      due.fn();
      await settle();
    }
    this.now = target;
    await settle();
  }
}

const DEFAULT_VIEW = {
  settings: { ramGb: 4, afterLaunch: "minimize", mods: { minimap: false, fps: false, effects: false } },
  totalRamGb: 16,
  maxRamGb: 12,
  minRamGb: 2,
  instancePath: "/home/player/.local/share/velmoran/instances/minigame",
};

// The native side as the page sees it through invoke("launcher_command", { action, input }).
// A handler answers a value, throws a text (the native error) or returns a promise. A held
// action keeps each call open until the test answers it.
class FakeNative {
  constructor() {
    this.calls = [];
    this.held = new Map();
    this.handlers = new Map(Object.entries({
      gameStatus: () => ({ completed: 0, message: "", phase: "missing", total: 0, version: null }),
      serverStatus: () => ({ online: true, players: { online: 7, max: 100 } }),
      getSettings: () => DEFAULT_VIEW,
      saveSettings: () => DEFAULT_VIEW,
      remembered: () => null,
      current: () => null,
      appVersion: () => "0.4.12",
      login: () => ({ name: "Steve_01" }),
      logout: () => null,
      forget: () => null,
      website: () => null,
      layout: () => null,
      minimize: () => null,
      close: () => null,
      drag: () => null,
      openInstance: () => null,
      installGame: () => ({ completed: 0, message: "Проверка", phase: "checking", total: 0, version: null }),
      launchGame: () => ({ completed: 0, message: "Игра запущена", phase: "running", total: 0, version: "1" }),
      checkUpdates: () => ({ supported: true, version: null }),
      installUpdate: () => new Promise(() => {}), // on success the launcher ends: no answer
    }));
  }

  on(action, handler) {
    this.handlers.set(action, handler);
    return this;
  }

  answer(action, value) {
    return this.on(action, () => value);
  }

  fail(action, text) {
    return this.on(action, () => { throw text; });
  }

  hold(action) {
    this.held.set(action, []);
    return this;
  }

  // The oldest call of a held action that is still open: { input, resolve(value), reject(text) }.
  waiting(action) {
    const queue = this.held.get(action) || [];
    return queue.find((entry) => !entry.done);
  }

  async reply(action, value) {
    await this.finish(action, (entry) => entry.resolve(value));
  }

  async refuse(action, text) {
    await this.finish(action, (entry) => entry.reject(text));
  }

  async finish(action, answer) {
    const entry = this.waiting(action);
    if (!entry) throw new Error("no open " + action + " call");
    entry.done = true;
    answer(entry);
    await settle();
  }

  sent(action) {
    return this.calls.filter((call) => call.action === action);
  }

  invoke(command, args) {
    // the bridge is JSON: copy what the page sends out of the page's realm
    const { action, input } = JSON.parse(JSON.stringify(args));
    this.calls.push({ command, action, input });
    const queue = this.held.get(action);
    if (queue) {
      return new Promise((resolve, reject) => queue.push({ input, resolve, reject, done: false }));
    }
    const handler = this.handlers.get(action);
    if (!handler) return Promise.reject("Неизвестная команда.");
    try {
      return Promise.resolve(handler(input));
    } catch (text) {
      return Promise.reject(text);
    }
  }
}

const START_TIME = 1_700_000_000_000;

// options: native (a FakeNative), bridge (false: no invoke injected), scripts to run.
async function openPage(options = {}) {
  const native = options.native || new FakeNative();
  const dom = new JSDOM(readPage(), {
    runScripts: "outside-only",
    pretendToBeVisual: true,
    url: "https://page.test/index.html",
  });
  const { window } = dom;
  const clock = new FakeClock(START_TIME);
  clock.install(window);
  if (options.bridge !== false) window.invoke = (command, args) => native.invoke(command, args);
  for (const script of options.scripts || ["bridge.js", "app.js", "updates.js"]) {
    window.eval(readSource(script));
  }
  await settle();
  return new Page(window, native, clock);
}

class Page {
  constructor(window, native, clock) {
    this.window = window;
    this.document = window.document;
    this.native = native;
    this.clock = clock;
  }

  byId(id) {
    const element = this.document.getElementById(id);
    if (!element) throw new Error("no element #" + id);
    return element;
  }

  text(id) {
    return this.byId(id).textContent;
  }

  async click(id) {
    this.byId(id).click();
    await settle();
  }

  // Types a value into a field as the user does: the input event, then change on leaving.
  async enter(id, value) {
    const element = this.byId(id);
    element.value = value;
    element.dispatchEvent(new this.window.Event("input", { bubbles: true }));
    element.dispatchEvent(new this.window.Event("change", { bubbles: true }));
    await settle();
  }

  async typeOnly(id, value) {
    const element = this.byId(id);
    element.value = value;
    element.dispatchEvent(new this.window.Event("input", { bubbles: true }));
    await settle();
  }

  async key(element, key) {
    const event = new this.window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
    element.dispatchEvent(event);
    await settle();
    return event;
  }

  async signIn(login = "steve", password = "creeper") {
    this.byId("identifier").value = login;
    this.byId("password").value = password;
    this.byId("submit-login").click();
    await settle();
  }

  inAuthMode() {
    return this.document.body.classList.contains("auth-mode");
  }
}

module.exports = { openPage, FakeNative, DEFAULT_VIEW, START_TIME, settle, readSource, readPage, SRC };
