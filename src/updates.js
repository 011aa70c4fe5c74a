// Keeps the launcher itself current: checks at load and every hour, installs a found update at
// once, and runs the manual check of the account menu. Texts go to the update notice.
"use strict";

(() => {
  const api = window.launcher;
  // outside the launcher there is nothing to update
  if (!api) return;

  const CHECK_EVERY_MS = 60 * 60 * 1000;

  let checking = false;
  let installing = false;
  let readyVersion = null; // once found, kept for the life of the page

  const byId = (id) => document.getElementById(id);
  const notice = byId("launcher-update");
  const text = byId("update-message");
  const installButton = byId("install-update");
  const dismissButton = byId("dismiss-update");
  const checkButton = byId("check-updates");

  function notify(message, ready = false) {
    text.textContent = message;
    installButton.hidden = !ready;
    notice.hidden = false;
  }

  function setInstallButtonsDisabled(disabled) {
    installButton.disabled = disabled;
    dismissButton.disabled = disabled;
    checkButton.disabled = disabled;
  }

  async function applyUpdate() {
    if (readyVersion === null || installing) return;
    installing = true;
    setInstallButtonsDisabled(true);
    notify("Устанавливаем обновление. Лаунчер перезапустится…");
    const result = await api.installUpdate();
    // on success the launcher is replaced and ends; there is nothing left to do here
    if (result.ok) return;
    notify(result.error || "Не удалось установить обновление. Попробуйте ещё раз.", true);
    installing = false;
    setInstallButtonsDisabled(false);
  }

  async function checkUpdates(manual = false) {
    if (checking || installing) return;
    if (readyVersion !== null) {
      if (manual) notify("Версия " + readyVersion + " готова к установке.", true);
      return;
    }
    checking = true;
    checkButton.disabled = true;
    if (manual) notify("Проверяем и загружаем обновления…");
    try {
      const result = await api.checkUpdates();
      if (!result.ok) {
        if (manual) notify(result.error || "Не удалось проверить обновления. Попробуйте позже.");
        return;
      }
      const version = result.value ? result.value.version : null;
      if (typeof version === "string" && version !== "") {
        readyVersion = version;
        await applyUpdate();
      } else if (manual) {
        notify("Установлена последняя версия лаунчера.");
      }
    } finally {
      checking = false;
      checkButton.disabled = false;
    }
  }

  checkButton.addEventListener("click", () => checkUpdates(true));
  dismissButton.addEventListener("click", () => {
    if (!installing) notice.hidden = true;
  });
  installButton.addEventListener("click", applyUpdate);

  checkUpdates();
  setInterval(() => checkUpdates(), CHECK_EVERY_MS);
})();
