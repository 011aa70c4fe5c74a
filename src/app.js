// The launcher's interface: the sign-in screen and the workspace, the account menu, the tabs,
// the settings with their save queue, the launch bar and the server status caption.
// Everything native goes through window.launcher (bridge.js), whose methods never reject.
// Texts from answers are always set with textContent: an answer never becomes markup.
"use strict";

(() => {
  const api = window.launcher;

  const POLL_GAME_MS = 1000;
  const POLL_SERVER_MS = 5000;
  const MIB = 1048576;
  const KIB = 1024;
  const BUSY_PHASES = new Set(["checking", "installing", "starting"]);
  const PHASE_TITLES = {
    missing: "Установи сборку",
    ready: "Всё готово к игре",
    checking: "Проверка сборки",
    installing: "Установка клиента",
    starting: "Запуск Minecraft",
    running: "Minecraft запущен",
    error: "Не удалось завершить действие",
  };
  const SETTINGS_NOT_LOADED = "Дождитесь загрузки настроек.";
  const SAVE_FAILED = "Не удалось сохранить настройки.";
  const NO_DESKTOP_FOLDER = "Откройте настольное приложение.";

  let currentAccount = null;
  let pending = false;
  let settingsReady = false;
  let settingsRevision = 0;
  let saveQueue = Promise.resolve();
  let gameState = { phase: "missing" };
  let gamePending = false;
  let lastProgressTime = 0;
  let lastCompletedBytes = 0;
  let currentSpeedBps = 0;
  let pollingGame = false;
  let pollingStatus = false;
  let signingOut = false;

  const byId = (id) => document.getElementById(id);

  // The status polls bring the same answer second after second. Writing a node, even with the
  // value it already holds, makes the engine restyle, lay out and repaint the page, so the
  // polled views write only what differs from what the document shows.
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }

  function setProperty(element, name, value) {
    if (element[name] !== value) element[name] = value;
  }

  function show(id) {
    const signIn = id === "auth";
    byId("auth").hidden = !signIn;
    byId("workspace").hidden = signIn;
    document.body.classList.toggle("auth-mode", signIn);
    if (api) api.layout(signIn ? "auth" : "catalog");
  }

  function message(text) {
    byId("auth-message").textContent = text;
  }

  function closeAccountMenu() {
    byId("account-menu").hidden = true;
    byId("account-menu-toggle").setAttribute("aria-expanded", "false");
  }

  // The account's own line in the overview: no poll writes it, so a failure shown here stays
  // readable until the player chooses an account entry again or the account changes.
  function accountNotice(text) {
    const notice = byId("account-notice");
    notice.textContent = text;
    notice.hidden = text === "";
  }

  function rememberErrorOf(account) {
    return account && account.rememberError ? String(account.rememberError) : "";
  }

  function showAccountFailure(text) {
    selectTab("play");
    accountNotice(text);
  }

  function setAccount(account) {
    currentAccount = account;
    const name = account && typeof account.name === "string" ? account.name : "";
    const nameElement = byId("account-name");
    nameElement.textContent = name || "Гость";
    nameElement.title = name || "Гость";
    // the first code point, so a name starting outside the BMP is not cut in half
    byId("account-avatar").textContent = [...(name || "V")][0].toUpperCase();
    closeAccountMenu();
    byId("password").value = "";
    // a password left shown would show the next one typed on this computer in clear
    showPassword(false);
    if (account === null) byId("remember").checked = false;
    accountNotice(rememberErrorOf(account));
    selectTab("play");
    show(account ? "detail" : "auth");
  }

  function busy(value) {
    pending = value;
    for (const id of ["submit-login", "register", "remember"]) byId(id).disabled = value;
    const submit = byId("submit-login");
    if (value) {
      submit.textContent = "Проверяем аккаунт…";
    } else {
      // the arrow keeps its own span so the button can set it apart from the word
      const arrow = document.createElement("span");
      arrow.textContent = "→";
      submit.replaceChildren(document.createTextNode("Вход "), arrow);
    }
  }

  async function openWebsite(page) {
    if (!api) {
      message("Запустите настольную версию Velmoran Launcher.");
      return;
    }
    const result = await api.website(page);
    if (result.ok) return;
    // the profile entry lives in the workspace, where the sign-in message line is hidden
    if (page === "profile") showAccountFailure(result.error);
    else message(result.error);
  }

  function tabs() {
    return [...document.querySelectorAll("[data-tab]")];
  }

  function selectTab(name) {
    for (const tab of tabs()) {
      const selected = tab.dataset.tab === name;
      tab.classList.toggle("active", selected);
      tab.setAttribute("aria-selected", selected ? "true" : "false");
      tab.tabIndex = selected ? 0 : -1;
      const panel = byId("panel-" + tab.dataset.tab);
      if (panel) panel.hidden = !selected;
    }
  }

  function onTabKey(event) {
    const all = tabs();
    const index = all.indexOf(event.currentTarget);
    let target;
    switch (event.key) {
      case "Home": target = all[0]; break;
      case "End": target = all[all.length - 1]; break;
      case "ArrowRight": target = all[(index + 1) % all.length]; break;
      case "ArrowLeft": target = all[(index - 1 + all.length) % all.length]; break;
      default: return;
    }
    event.preventDefault();
    selectTab(target.dataset.tab);
    target.focus();
  }

  function saveMessage(text, error = false) {
    const line = byId("save-status");
    line.textContent = text;
    line.classList.toggle("error", error);
  }

  function settingsValue() {
    return {
      ramGb: Number(byId("ram-number").value),
      afterLaunch: byId("after-launch").value,
      // the page has no switches for the optional mods: every save turns them off
      mods: { minimap: false, fps: false, effects: false },
    };
  }

  function saveSettings() {
    if (!settingsReady || !api) return Promise.reject(new Error(SETTINGS_NOT_LOADED));
    const value = settingsValue();
    const revision = ++settingsRevision;
    saveMessage("Сохраняем…");
    const step = saveQueue.then(async () => {
      const result = await api.saveSettings(value);
      if (!result.ok) throw new Error(result.error || SAVE_FAILED);
      if (revision === settingsRevision) saveMessage("Настройки сохранены.");
    });
    // the next save waits for this one whatever its outcome
    saveQueue = step.catch(() => {});
    step.catch((error) => {
      if (revision === settingsRevision) saveMessage(error.message || SAVE_FAILED, true);
    });
    return step;
  }

  function saveQuietly() {
    // the save reports in save-status itself; nothing else waits for it here
    saveSettings().catch(() => {});
  }

  function syncRam(value) {
    const slider = byId("ram-slider");
    const min = Number(slider.min);
    const max = Number(slider.max);
    let n = Math.round(Number(value));
    if (!n) n = min; // 0, an empty field and anything that is not a number
    n = Math.min(max, Math.max(min, n));
    slider.value = String(n);
    byId("ram-number").value = String(n);
    byId("ram-current").textContent = "Выбрано " + n + " ГБ";
  }

  async function initializeSettings() {
    const controls = ["ram-slider", "ram-number", "after-launch"].map(byId);
    for (const control of controls) control.disabled = true;
    const fallback = "Настройки доступны в настольном приложении.";
    if (!api) {
      saveMessage(fallback, true);
      return;
    }
    const result = await api.getSettings();
    if (!result.ok) {
      saveMessage(result.error || fallback, true);
      return;
    }
    const view = result.value || {};
    for (const id of ["ram-slider", "ram-number"]) {
      byId(id).min = String(view.minRamGb);
      byId(id).max = String(view.maxRamGb);
    }
    byId("total-memory").textContent = "Всего на компьютере: " + view.totalRamGb + " ГБ";
    byId("ram-min").textContent = view.minRamGb + " ГБ";
    byId("ram-max").textContent = view.maxRamGb + " ГБ";
    const path = byId("instance-path");
    path.textContent = view.instancePath;
    path.title = view.instancePath;
    const settings = view.settings || {};
    syncRam(settings.ramGb);
    byId("after-launch").value = settings.afterLaunch;
    settingsReady = true;
    for (const control of controls) control.disabled = false;
  }

  function formatBytes(bytes) {
    return (bytes / MIB).toFixed(1) + " МБ";
  }

  function formatSpeed(bps) {
    if (bps >= MIB) return (bps / MIB).toFixed(1) + " МБ/с";
    return (bps / KIB).toFixed(0) + " КБ/с";
  }

  function sampleSpeed(completed, now) {
    if (lastProgressTime > 0 && now > lastProgressTime) {
      const seconds = (now - lastProgressTime) / 1000;
      // samples closer than half a second apart would make the speed jump with every poll
      if (seconds < 0.5) return;
      const instant = Math.max(0, completed - lastCompletedBytes) / seconds;
      currentSpeedBps = currentSpeedBps > 0 ? 0.7 * currentSpeedBps + 0.3 * instant : instant;
    } else {
      currentSpeedBps = 0;
    }
    lastProgressTime = now;
    lastCompletedBytes = completed;
  }

  function renderGame(state) {
    gameState = state && typeof state === "object" ? state : {};
    const phase = gameState.phase;
    const isBusy = BUSY_PHASES.has(phase);
    const now = Date.now();
    const completed = Number(gameState.completed) || 0;
    const total = Number(gameState.total) || 0;
    const downloading = isBusy && phase === "installing" && total > 0;

    if (downloading) {
      sampleSpeed(completed, now);
    } else {
      lastProgressTime = 0;
      lastCompletedBytes = 0;
      currentSpeedBps = 0;
    }

    setText(byId("launch-title"),
      Object.hasOwn(PHASE_TITLES, phase) ? PHASE_TITLES[phase] : "Dira-vave");

    const percent = total !== 0 ? Math.min(100, Math.round((completed / total) * 100)) : 0;
    const progress = byId("game-progress");
    setProperty(progress, "hidden", !(isBusy && total !== 0));
    setProperty(progress, "value", percent);

    let text;
    if (downloading) {
      const speed = currentSpeedBps > KIB ? " · " + formatSpeed(currentSpeedBps) : "";
      text = "Загрузка файлов… " + percent + "% (" + formatBytes(completed) + " из " +
        formatBytes(total) + speed + ")";
    } else {
      text = String(gameState.message ?? "");
      if (isBusy && total !== 0) text += " " + percent + "%";
    }
    setText(byId("status"), text);

    let label = "Играть";
    if (phase === "missing") label = "Установить";
    else if (isBusy) label = "Подготовка…";
    else if (phase === "running") label = "В игре";
    setText(byId("play-label"), label);

    setProperty(byId("play"), "disabled", isBusy || phase === "running" || gamePending);
  }

  async function play() {
    if (gamePending) return;
    if (!currentAccount || !api) {
      byId("status").textContent = "Для игры войди в аккаунт Velmoran.";
      return;
    }
    gamePending = true;
    byId("play").disabled = true;
    try {
      if (!settingsReady) throw new Error(SETTINGS_NOT_LOADED);
      syncRam(byId("ram-number").value);
      await saveSettings();
      const result = gameState.phase === "missing" ? await api.installGame() : await api.launchGame();
      if (!result.ok) throw new Error(result.error);
      renderGame(result.value);
    } catch (error) {
      renderGame({ phase: "error", message: error.message || "Не удалось подготовить клиент." });
    } finally {
      gamePending = false;
      renderGame(gameState);
    }
  }

  async function refreshGame() {
    if (!api || pollingGame) return;
    pollingGame = true;
    try {
      const result = await api.gameStatus();
      if (result.ok) renderGame(result.value);
    } finally {
      pollingGame = false;
    }
  }

  async function refreshServerStatus() {
    if (!api || pollingStatus) return;
    pollingStatus = true;
    try {
      const result = await api.serverStatus();
      const dot = byId("server-online-dot");
      const caption = byId("server-online-text");
      const status = result.ok ? result.value : null;
      if (status && typeof status === "object" && status.online) {
        const count = status.players?.online ?? 0;
        const max = status.players?.max ?? 100;
        setProperty(dot, "className", "online-dot");
        setText(caption, "Онлайн: " + count + " из " + max);
      } else {
        setProperty(dot, "className", "neutral-dot");
        setText(caption, "Сервер оффлайн");
      }
    } finally {
      pollingStatus = false;
    }
  }

  async function signIn(event) {
    event.preventDefault();
    if (pending) return;
    if (!api) {
      message("Авторизация доступна в настольном приложении.");
      return;
    }
    busy(true);
    message("");
    try {
      const result = await api.login({
        login: byId("identifier").value,
        password: byId("password").value,
        remember: byId("remember").checked,
      });
      if (result.ok) setAccount(result.value);
      else message(result.error);
    } finally {
      busy(false);
      byId("password").value = "";
    }
  }

  async function prefillRemembered() {
    const result = await api.remembered();
    if (!result.ok) {
      message(result.error);
      return;
    }
    const saved = result.value;
    if (!saved || typeof saved !== "object") return;
    const identifier = byId("identifier");
    const password = byId("password");
    // the answer may come after the player started typing: never overwrite their input
    if (pending || identifier.value !== "" || password.value !== "") return;
    identifier.value = String(saved.login ?? "");
    password.value = String(saved.password ?? "");
    byId("remember").checked = true;
  }

  async function forgetWhenUnchecked() {
    if (byId("remember").checked || !api) return;
    const result = await api.forget();
    if (!result.ok) message(result.error);
  }

  function showPassword(shown) {
    byId("password").type = shown ? "text" : "password";
    const button = byId("toggle-password");
    button.textContent = shown ? "Скрыть" : "Показать";
    button.setAttribute("aria-label", shown ? "Скрыть пароль" : "Показать пароль");
  }

  function togglePassword() {
    showPassword(byId("password").type === "password");
  }

  function toggleAccountMenu() {
    const menu = byId("account-menu");
    menu.hidden = !menu.hidden;
    byId("account-menu-toggle").setAttribute("aria-expanded", menu.hidden ? "false" : "true");
  }

  async function logout() {
    if (!api || signingOut) return;
    signingOut = true;
    // forgetting a saved password can wait long on a keyring that does not answer
    byId("logout").disabled = true;
    try {
      const result = await api.logout();
      if (result.ok) message("");
      else await showFailedSignOut(result.error);
    } finally {
      signingOut = false;
      byId("logout").disabled = false;
    }
  }

  // A sign-out fails in one of two steps: before the site session is dropped (still signed
  // in) or after it, when the saved password could not be forgotten (signed out all the
  // same). Only the native side knows which, so the page asks it who is signed in now.
  async function showFailedSignOut(error) {
    const current = await api.current();
    if (current.ok && !current.value) {
      setAccount(null);
      message(error);
    } else {
      showAccountFailure(error);
    }
  }

  async function openFolder() {
    if (!api) {
      saveMessage(NO_DESKTOP_FOLDER, true);
      return;
    }
    const result = await api.openInstance();
    if (!result.ok) saveMessage(result.error || NO_DESKTOP_FOLDER, true);
  }

  function wireEvents() {
    byId("login").addEventListener("submit", signIn);
    byId("register").addEventListener("click", () => openWebsite("register"));
    byId("forgot").addEventListener("click", () => openWebsite("forgot"));
    byId("profile").addEventListener("click", () => openWebsite("profile"));
    byId("remember").addEventListener("change", forgetWhenUnchecked);
    byId("toggle-password").addEventListener("click", togglePassword);
    byId("account-menu-toggle").addEventListener("click", toggleAccountMenu);
    // An entry's own handler runs first; the menu then closes, as after any menu choice, and
    // a failure that an earlier choice left in the account notice gives way to the new one.
    byId("account-menu").addEventListener("click", (event) => {
      if (!(event.target instanceof Element) || !event.target.closest("button")) return;
      closeAccountMenu();
      accountNotice(rememberErrorOf(currentAccount));
    });
    document.addEventListener("click", (event) => {
      const target = event.target;
      if (target instanceof Element && target.closest(".player-actions")) return;
      closeAccountMenu();
    });
    document.addEventListener("keydown", (event) => {
      if (event.key === "Escape") closeAccountMenu();
    });
    byId("logout").addEventListener("click", logout);
    for (const tab of tabs()) {
      tab.addEventListener("click", () => selectTab(tab.dataset.tab));
      tab.addEventListener("keydown", onTabKey);
    }
    byId("server").addEventListener("click", () => {
      selectTab("play");
      show("detail");
    });
    byId("ram-slider").addEventListener("input", () => syncRam(byId("ram-slider").value));
    byId("ram-slider").addEventListener("change", saveQuietly);
    byId("ram-number").addEventListener("change", () => {
      syncRam(byId("ram-number").value);
      saveQuietly();
    });
    byId("after-launch").addEventListener("change", saveQuietly);
    byId("open-folder").addEventListener("click", openFolder);
    byId("play").addEventListener("click", play);
    byId("minimize").addEventListener("click", () => api && api.minimize());
    byId("close").addEventListener("click", () => api && api.close());
  }

  function startAccount() {
    prefillRemembered();
    api.onAccount(setAccount);
    api.current().then((result) => {
      if (result.ok && result.value) setAccount(result.value);
    });
    api.appVersion().then((result) => {
      if (result.ok && typeof result.value === "string" && result.value !== "") {
        byId("sidebar-version").textContent = "VELMORAN / " + result.value;
      }
    });
  }

  wireEvents();
  refreshGame();
  setInterval(refreshGame, POLL_GAME_MS);
  refreshServerStatus();
  setInterval(refreshServerStatus, POLL_SERVER_MS);
  initializeSettings();
  if (api) startAccount();
})();
