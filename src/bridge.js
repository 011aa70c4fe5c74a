// The page's one road to the native side. The window injects a global invoke(command, args)
// before this script runs; every action goes through its single command, launcher_command.
// Each method answers { ok: true, value } or { ok: false, error } and never rejects, so the
// scripts that use it need no error handling of their own for a broken bridge.
"use strict";

(() => {
  const invoke = typeof window.invoke === "function" ? window.invoke : null;
  // Outside the launcher (a plain browser) there is no bridge: leave window.launcher undefined
  // so the page scripts take their "desktop only" branches.
  if (!invoke) return;

  const BRIDGE_FAILURE = "Не удалось выполнить действие.";
  const listeners = new Set();

  async function call(action, input = null) {
    try {
      const value = await invoke("launcher_command", { action, input: input ?? null });
      return { ok: true, value };
    } catch (reason) {
      return { ok: false, error: typeof reason === "string" ? reason : BRIDGE_FAILURE };
    }
  }

  const simple = (action) => () => call(action);

  const launcher = {
    login: (value) => call("login", value),
    current: simple("current"),
    remembered: simple("remembered"),
    forget: simple("forget"),
    async logout() {
      const result = await call("logout");
      if (result.ok) {
        for (const listener of [...listeners]) listener(null);
      }
      return result;
    },
    website: (page) => call("website", page),
    minimize: simple("minimize"),
    close: simple("close"),
    layout: (mode) => call("layout", mode),
    gameStatus: simple("gameStatus"),
    installGame: simple("installGame"),
    launchGame: simple("launchGame"),
    getSettings: simple("getSettings"),
    saveSettings: (settings) => call("saveSettings", settings),
    checkUpdates: simple("checkUpdates"),
    installUpdate: simple("installUpdate"),
    serverStatus: simple("serverStatus"),
    appVersion: simple("appVersion"),
    openInstance: simple("openInstance"),
    onAccount(fn) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
  };

  Object.defineProperty(window, "launcher", {
    value: Object.freeze(launcher),
    writable: false,
    configurable: false,
    enumerable: true,
  });

  // The window has no system frame: a primary press on the page's own title bar, away from
  // its buttons, asks the native side to start moving the window with the held button.
  document.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element)) return;
    if (!target.closest(".titlebar")) return;
    if (target.closest("button, a, input")) return;
    call("drag");
  });
})();
