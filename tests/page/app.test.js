"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, FakeNative, DEFAULT_VIEW, settle } = require("./harness");

const MIB = 1048576;
const status = (phase, fields = {}) => ({ completed: 0, message: "", phase, total: 0, version: null, ...fields });

async function signedInPage(native = new FakeNative()) {
  native.answer("current", { name: "Steve_01" });
  return openPage({ native });
}

test("start-up polls the game every second and the server every five, and opens signed out", async () => {
  const page = await openPage();
  assert.deepEqual(page.clock.intervals(), [1000, 5000, 3600000]);
  assert.equal(page.native.sent("gameStatus").length, 1);
  assert.equal(page.native.sent("serverStatus").length, 1);
  await page.clock.advance(5000);
  assert.equal(page.native.sent("gameStatus").length, 6);
  assert.equal(page.native.sent("serverStatus").length, 2);
  assert.equal(page.inAuthMode(), true);
  assert.equal(page.byId("workspace").hidden, true);
  assert.deepEqual(page.native.sent("layout"), [], "no layout at load without an account");
  assert.equal(page.text("sidebar-version"), "VELMORAN / 0.4.12");
});

test("a poll in flight is never doubled; a lost tick is simply skipped", async () => {
  const native = new FakeNative().hold("gameStatus");
  const page = await openPage({ native });
  await page.clock.advance(3000);
  assert.equal(native.sent("gameStatus").length, 1);
  await native.reply("gameStatus", status("ready"));
  await page.clock.advance(1000);
  assert.equal(native.sent("gameStatus").length, 2);
});

test("each phase has its title, button label and button state", async () => {
  const rows = [
    // phase, title, label, play disabled, progress shown (with total 100)
    ["missing", "Установи сборку", "Установить", false, false],
    ["ready", "Всё готово к игре", "Играть", false, false],
    ["checking", "Проверка сборки", "Подготовка…", true, true],
    ["installing", "Установка клиента", "Подготовка…", true, true],
    ["starting", "Запуск Minecraft", "Подготовка…", true, true],
    ["running", "Minecraft запущен", "В игре", true, false],
    ["error", "Не удалось завершить действие", "Играть", false, false],
    ["paused", "Dira-vave", "Играть", false, false],
  ];
  const native = new FakeNative();
  const page = await openPage({ native });
  for (const [phase, title, label, disabled, progressShown] of rows) {
    native.answer("gameStatus", status(phase, { completed: 40, total: 100, message: "m" }));
    await page.clock.advance(1000);
    assert.equal(page.text("launch-title"), title, phase);
    assert.equal(page.text("play-label"), label, phase);
    assert.equal(page.byId("play").disabled, disabled, phase);
    assert.equal(page.byId("game-progress").hidden, !progressShown, phase);
  }
});

test("the status line shows the percentage, the byte counts and the message", async () => {
  const rows = [
    [status("installing", { completed: 100 * MIB, total: 400 * MIB }), "Загрузка файлов… 25% (100.0 МБ из 400.0 МБ)", 25],
    [status("installing", { completed: 0, total: 3 * MIB }), "Загрузка файлов… 0% (0.0 МБ из 3.0 МБ)", 0],
    [status("installing", { completed: 1572864, total: 3 * MIB }), "Загрузка файлов… 50% (1.5 МБ из 3.0 МБ)", 50],
    [status("installing", { completed: 5 * MIB, total: 4 * MIB }), "Загрузка файлов… 100% (5.0 МБ из 4.0 МБ)", 100],
    [status("installing", { message: "Подготовка файлов", total: 0 }), "Подготовка файлов", 0],
    [status("checking", { message: "Проверка файлов", completed: 2, total: 3 }), "Проверка файлов 67%", 67],
    [status("starting", { message: "Запуск", completed: 1, total: 8 }), "Запуск 13%", 13],
    [status("ready", { message: "Сборка готова", completed: 8, total: 8 }), "Сборка готова", 100],
    [status("error", { message: "Нет сети." }), "Нет сети.", 0],
  ];
  const native = new FakeNative();
  const page = await openPage({ native });
  for (const [answer, text, percent] of rows) {
    native.answer("gameStatus", status("ready")); // each row starts without a speed sample
    await page.clock.advance(1000);
    native.answer("gameStatus", answer);
    await page.clock.advance(1000);
    assert.equal(page.text("status"), text, JSON.stringify(answer));
    if (!page.byId("game-progress").hidden) assert.equal(page.byId("game-progress").value, percent, text);
  }
});

test("the download speed is smoothed and sampled at most every half second", async () => {
  const native = new FakeNative().hold("gameStatus");
  const page = await openPage({ native });
  const installing = (completed) => status("installing", { completed, total: 400 * MIB });
  const speedOf = () => {
    const match = / · (.+)\)$/.exec(page.text("status"));
    return match ? match[1] : null;
  };
  const base = 512 * 1024;

  await native.reply("gameStatus", installing(0)); // the first sample: no speed yet
  assert.equal(speedOf(), null);
  assert.equal(page.text("status"), "Загрузка файлов… 0% (0.0 МБ из 400.0 МБ)");

  const steps = [
    // ms to wait before the answer (a poll is sent at every whole second), completed, shown
    [1000, base, "512 КБ/с"],                        // 0.5 MiB in 1 s, taken as it is
    [1600, base + 3.2 * MIB, "973 КБ/с"],            // 2 MiB/s: 0.7 × 0.5 + 0.3 × 2 = 0.95 MiB/s
    [400, base + 4.2 * MIB, "973 КБ/с"],             // 0.4 s after the last sample: unchanged
    [1000, base + 7.4 * MIB, "1.6 МБ/с"],            // 1.4 s, 4.2 MiB: 0.7 × 0.95 + 0.3 × 3
  ];
  for (const [ms, completed, shown] of steps) {
    await page.clock.advance(ms);
    await native.reply("gameStatus", installing(completed));
    assert.equal(speedOf(), shown, `${ms} ms later with ${completed} bytes`);
  }

  await page.clock.advance(1000);
  await native.reply("gameStatus", status("ready"));
  await page.clock.advance(1000);
  await native.reply("gameStatus", installing(10 * MIB));
  assert.equal(speedOf(), null, "leaving the download restarts the sampling");
  await page.clock.advance(1000);
  await native.reply("gameStatus", installing(12.5 * MIB));
  assert.equal(speedOf(), "2.5 МБ/с");
});

// Every change the document sees from now on, until the returned function is called.
function watchDocument(page) {
  const records = [];
  const observer = new page.window.MutationObserver((batch) => records.push(...batch));
  observer.observe(page.document, { subtree: true, childList: true, attributes: true, characterData: true });
  return () => {
    records.push(...observer.takeRecords());
    observer.disconnect();
    return records.map((record) => `${record.type} ${record.target.id || record.target.parentNode?.id || "?"}`);
  };
}

test("an unchanged status writes nothing to the document, a changed one renders", async () => {
  const rows = [
    // game status answered again and again, server status, what the page shows for them
    [status("missing", { message: "Установи клиент." }), { online: true, players: { online: 7, max: 100 } },
      "Установи клиент.", "Онлайн: 7 из 100"],
    [status("installing", { completed: 100 * MIB, total: 400 * MIB }), { online: false },
      "Загрузка файлов… 25% (100.0 МБ из 400.0 МБ)", "Сервер оффлайн"],
    [status("checking", { message: "Проверка файлов", completed: 2, total: 3 }), { online: true, players: { online: 8, max: 100 } },
      "Проверка файлов 67%", "Онлайн: 8 из 100"],
    [status("ready", { message: "Сборка готова" }), { online: true, players: { online: 8, max: 100 } },
      "Сборка готова", "Онлайн: 8 из 100"],
    [status("running", { message: "Игра запущена" }), { online: true, players: { online: 8, max: 100 } },
      "Игра запущена", "Онлайн: 8 из 100"],
  ];
  const native = new FakeNative();
  const page = await signedInPage(native);
  for (const [game, server, statusText, serverText] of rows) {
    native.answer("gameStatus", game).answer("serverStatus", server);
    const changes = watchDocument(page);
    await page.clock.advance(5000);
    assert.notDeepEqual(changes(), [], `a new answer renders: ${statusText}`);
    assert.equal(page.text("status"), statusText);
    assert.equal(page.text("server-online-text"), serverText);

    const repeats = watchDocument(page);
    await page.clock.advance(10000); // ten game polls and two server polls with the same answers
    assert.deepEqual(repeats(), [], `the same answers again: ${statusText}`);
  }
});

test("the memory value is rounded and clamped before it is saved", async () => {
  const rows = [
    ["0", 2],
    ["", 2],
    ["3.6", 4],
    ["3.4", 3],
    ["13", 12],
    ["-5", 2],
    ["7", 7],
  ];
  const native = new FakeNative();
  const page = await signedInPage(native);
  for (const [typed, saved] of rows) {
    native.calls = [];
    await page.enter("ram-number", typed);
    assert.deepEqual(native.sent("saveSettings").map((c) => c.input), [
      { ramGb: saved, afterLaunch: "minimize", mods: { minimap: false, fps: false, effects: false } },
    ], `typed ${JSON.stringify(typed)}`);
    assert.equal(page.byId("ram-slider").value, String(saved));
    assert.equal(page.text("ram-current"), `Выбрано ${saved} ГБ`);
  }
});

test("the settings tab is filled from the native view", async () => {
  const page = await openPage();
  assert.equal(page.byId("ram-slider").min, "2");
  assert.equal(page.byId("ram-number").max, "12");
  assert.equal(page.text("total-memory"), "Всего на компьютере: 16 ГБ");
  assert.equal(page.text("ram-min"), "2 ГБ");
  assert.equal(page.text("ram-max"), "12 ГБ");
  assert.equal(page.text("instance-path"), DEFAULT_VIEW.instancePath);
  assert.equal(page.byId("instance-path").title, DEFAULT_VIEW.instancePath);
  assert.equal(page.byId("ram-number").value, "4");
  assert.equal(page.byId("ram-slider").disabled, false);
  assert.equal(page.text("save-status"), "Настройки сохраняются автоматически.");
});

test("saves run one at a time in order and only the newest one reports", async () => {
  const native = new FakeNative().hold("saveSettings");
  const page = await signedInPage(native);
  await page.enter("after-launch", "keep");
  await page.enter("after-launch", "close");
  assert.equal(native.sent("saveSettings").length, 1, "the second save waits for the first");
  assert.equal(page.text("save-status"), "Сохраняем…");

  await native.refuse("saveSettings", "Первое сохранение не удалось.");
  assert.equal(page.text("save-status"), "Сохраняем…", "an older save's failure is not shown");
  assert.deepEqual(native.sent("saveSettings").map((c) => c.input.afterLaunch), ["keep", "close"]);

  await native.reply("saveSettings", DEFAULT_VIEW);
  assert.equal(page.text("save-status"), "Настройки сохранены.");
  assert.equal(page.byId("save-status").classList.contains("error"), false);
});

test("an older save's success is not reported while a newer one is still running", async () => {
  const rows = [
    // second save's answer, the status it leaves, whether that is shown as an error
    [(native) => native.reply("saveSettings", DEFAULT_VIEW), "Настройки сохранены.", false],
    [(native) => native.refuse("saveSettings", "Не удалось записать настройки."), "Не удалось записать настройки.", true],
  ];
  for (const [answerSecond, text, error] of rows) {
    const native = new FakeNative().hold("saveSettings");
    const page = await signedInPage(native);
    await page.enter("after-launch", "keep");
    await page.enter("after-launch", "close");
    await native.reply("saveSettings", DEFAULT_VIEW);
    assert.equal(page.text("save-status"), "Сохраняем…", "the first save succeeded, the second still runs");
    assert.equal(native.sent("saveSettings").length, 2);
    await answerSecond(native);
    assert.equal(page.text("save-status"), text);
    assert.equal(page.byId("save-status").classList.contains("error"), error);
  }
});

test("a failed save shows in the settings and fails a play started then", async () => {
  const native = new FakeNative().fail("saveSettings", "Не удалось записать настройки: диск полон");
  const page = await signedInPage(native);
  await page.enter("after-launch", "keep");
  assert.equal(page.text("save-status"), "Не удалось записать настройки: диск полон");
  assert.equal(page.byId("save-status").classList.contains("error"), true);

  await page.click("play");
  assert.equal(page.text("launch-title"), "Не удалось завершить действие");
  assert.equal(page.text("status"), "Не удалось записать настройки: диск полон");
  assert.deepEqual(native.sent("installGame"), []);
  assert.equal(page.byId("play").disabled, false);
});

test("a save failing without a text reports the fallback", async () => {
  const native = new FakeNative().fail("saveSettings", "");
  const page = await signedInPage(native);
  await page.enter("ram-number", "6");
  assert.equal(page.text("save-status"), "Не удалось сохранить настройки.");
});

test("play saves first, then installs while missing and launches in every other phase", async () => {
  const rows = [
    ["missing", "installGame"],
    ["ready", "launchGame"],
    ["error", "launchGame"],
  ];
  for (const [phase, action] of rows) {
    const native = new FakeNative().answer("gameStatus", status(phase));
    const page = await signedInPage(native);
    native.calls = [];
    await page.click("play");
    assert.deepEqual(native.calls.map((c) => c.action).filter((a) => a !== "layout"),
      ["saveSettings", action], phase);
  }
});

test("play renders the native answer, and a refusal until the next poll", async () => {
  const native = new FakeNative().answer("gameStatus", status("ready", { message: "Готово" }))
    .fail("launchGame", "Клиент уже занят.");
  const page = await signedInPage(native);
  await page.click("play");
  assert.equal(page.text("launch-title"), "Не удалось завершить действие");
  assert.equal(page.text("status"), "Клиент уже занят.");
  await page.clock.advance(1000);
  assert.equal(page.text("launch-title"), "Всё готово к игре");
  assert.equal(page.text("status"), "Готово");

  native.answer("launchGame", status("running", { message: "Игра запущена" }));
  await page.click("play");
  assert.equal(page.text("launch-title"), "Minecraft запущен");
  assert.equal(page.byId("play").disabled, true);
});

test("a second click while a play runs is ignored", async () => {
  const native = new FakeNative().hold("installGame");
  const page = await signedInPage(native);
  await page.click("play");
  assert.equal(page.byId("play").disabled, true);
  page.byId("play").disabled = false; // even if the button were clickable
  await page.click("play");
  assert.equal(native.sent("installGame").length, 1);
  await native.refuse("installGame", "");
  assert.equal(page.text("status"), "Не удалось подготовить клиент.");
  assert.equal(page.byId("play").disabled, false);
});

test("play needs an account and the loaded settings", async () => {
  const signedOut = await openPage();
  await signedOut.click("play");
  assert.equal(signedOut.text("status"), "Для игры войди в аккаунт Velmoran.");
  assert.deepEqual(signedOut.native.sent("saveSettings"), []);

  const native = new FakeNative().fail("getSettings", "Настройки повреждены.");
  const page = await signedInPage(native);
  assert.equal(page.text("save-status"), "Настройки повреждены.");
  assert.equal(page.byId("save-status").classList.contains("error"), true);
  assert.equal(page.byId("ram-slider").disabled, true);
  assert.equal(page.byId("after-launch").disabled, true);
  await page.click("play");
  assert.equal(page.text("status"), "Дождитесь загрузки настроек.");
  assert.deepEqual(native.sent("installGame"), []);
});

test("signing in enters the workspace with the player's name", async () => {
  const native = new FakeNative().hold("login");
  const page = await openPage({ native });
  page.byId("remember").checked = true;
  await page.signIn("  steve ", "creeper");
  assert.equal(page.text("submit-login"), "Проверяем аккаунт…");
  assert.equal(page.byId("submit-login").disabled, true);
  assert.equal(page.byId("register").disabled, true);
  assert.deepEqual(native.sent("login")[0].input, { login: "  steve ", password: "creeper", remember: true });

  await page.signIn("steve", "again"); // ignored while the first is in flight
  assert.equal(native.sent("login").length, 1);

  await native.reply("login", { name: "steve_01", rememberError: "Не удалось сохранить пароль." });
  assert.equal(page.inAuthMode(), false);
  assert.equal(page.byId("auth").hidden, true);
  assert.equal(page.byId("workspace").hidden, false);
  assert.equal(page.text("account-name"), "steve_01");
  assert.equal(page.byId("account-name").title, "steve_01");
  assert.equal(page.text("account-avatar"), "S");
  assert.equal(page.byId("account-notice").hidden, false);
  assert.equal(page.text("account-notice"), "Не удалось сохранить пароль.");
  assert.equal(page.byId("password").value, "");
  assert.equal(page.text("submit-login"), "Вход →");
  assert.equal(page.byId("submit-login").disabled, false);
  assert.deepEqual(native.sent("layout").map((c) => c.input), ["catalog"]);
});

test("a refused sign-in shows the site's text and empties the password", async () => {
  const native = new FakeNative().fail("login", "Неверный логин или пароль.");
  const page = await openPage({ native });
  await page.signIn("steve", "wrong");
  assert.equal(page.text("auth-message"), "Неверный логин или пароль.");
  assert.equal(page.byId("password").value, "");
  assert.equal(page.byId("identifier").value, "steve");
  assert.equal(page.inAuthMode(), true);
});

test("an account without a name shows the guest name and the V avatar", async () => {
  const native = new FakeNative().answer("current", { name: "" });
  const page = await openPage({ native });
  assert.equal(page.text("account-name"), "Гость");
  assert.equal(page.text("account-avatar"), "V");
  assert.equal(page.byId("account-notice").hidden, true);
  assert.equal(page.inAuthMode(), false);
});

test("the remembered password fills only fields the player has not touched", async () => {
  const remembered = { login: "steve", password: "creeper", remember: true };
  const rows = [
    ["untouched", null, { identifier: "steve", password: "creeper", remember: true }],
    ["login typed", "identifier", { identifier: "alex", password: "", remember: false }],
    ["password typed", "password", { identifier: "", password: "alex", remember: false }],
  ];
  for (const [name, typedInto, expected] of rows) {
    const native = new FakeNative().hold("remembered");
    const page = await openPage({ native });
    if (typedInto) await page.typeOnly(typedInto, "alex");
    await native.reply("remembered", remembered);
    assert.deepEqual({
      identifier: page.byId("identifier").value,
      password: page.byId("password").value,
      remember: page.byId("remember").checked,
    }, expected, name);
    assert.deepEqual(native.sent("login"), [], "nothing is submitted");
  }

  const failing = await openPage({ native: new FakeNative().fail("remembered", "Хранилище паролей недоступно.") });
  assert.equal(failing.text("auth-message"), "Хранилище паролей недоступно.");
});

test("unchecking remember forgets the saved password and reports a failure", async () => {
  const native = new FakeNative().fail("forget", "Не удалось удалить пароль.");
  const page = await openPage({ native });
  const remember = page.byId("remember");
  remember.checked = true;
  remember.dispatchEvent(new page.window.Event("change", { bubbles: true }));
  await settle();
  assert.equal(native.sent("forget").length, 0, "checking it forgets nothing");
  remember.checked = false;
  remember.dispatchEvent(new page.window.Event("change", { bubbles: true }));
  await settle();
  assert.equal(native.sent("forget").length, 1);
  assert.equal(page.text("auth-message"), "Не удалось удалить пароль.");
});

test("signing out returns to the sign-in screen", async () => {
  const native = new FakeNative();
  const page = await signedInPage(native);
  page.byId("remember").checked = true;
  page.byId("auth-message").textContent = "old";
  await page.click("logout");
  assert.equal(page.inAuthMode(), true);
  assert.equal(page.byId("workspace").hidden, true);
  assert.equal(page.byId("remember").checked, false);
  assert.equal(page.text("auth-message"), "");
  assert.equal(page.text("account-name"), "Гость");
  assert.deepEqual(native.sent("layout").map((c) => c.input), ["catalog", "auth"]);

});

test("a failed sign-out shows the account state that the native side reports, where it lasts", async () => {
  const FORGET_FAILED = "Защищённое хранилище недоступно.";
  const rows = [
    // what current answers after the failure, whether the sign-in screen comes
    ["no one signed in", (native) => native.answer("current", null), true],
    ["still signed in", (native) => native.answer("current", { name: "Steve_01" }), false],
    ["no answer", (native) => native.fail("current", "Сайт недоступен."), false],
  ];
  for (const [what, current, signedOut] of rows) {
    const native = new FakeNative().fail("logout", FORGET_FAILED);
    const page = await signedInPage(native);
    page.byId("remember").checked = true;
    await page.click("tab-settings");
    current(native);
    const asked = native.sent("current").length;
    await page.click("logout");
    assert.equal(native.sent("current").length, asked + 1, what);
    await page.clock.advance(3000); // game polls and a server poll come and go
    assert.equal(page.inAuthMode(), signedOut, what);
    assert.equal(page.byId("workspace").hidden, signedOut, what);
    assert.notEqual(page.text("status"), FORGET_FAILED, what);
    if (signedOut) {
      assert.equal(page.text("auth-message"), FORGET_FAILED, what);
      assert.equal(page.byId("remember").checked, false, what);
      assert.equal(page.text("account-name"), "Гость", what);
      assert.deepEqual(native.sent("layout").map((c) => c.input), ["catalog", "auth"], what);
    } else {
      assert.equal(page.byId("account-notice").hidden, false, what);
      assert.equal(page.text("account-notice"), FORGET_FAILED, what);
      assert.equal(page.byId("panel-play").hidden, false, what + ": the notice's tab is shown");
      assert.equal(page.text("account-name"), "Steve_01", what);
    }
  }
});

test("while a sign-out runs its entry is disabled and a second click sends nothing", async () => {
  const native = new FakeNative().hold("logout");
  const page = await signedInPage(native);
  await page.click("account-menu-toggle");
  await page.click("logout");
  assert.equal(page.byId("logout").disabled, true);
  await page.click("account-menu-toggle");
  page.byId("logout").dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
  await settle();
  assert.equal(native.sent("logout").length, 1);
  assert.equal(page.inAuthMode(), false, "nothing changes before the answer");
  await native.reply("logout", null);
  assert.equal(page.inAuthMode(), true);
  assert.equal(page.byId("logout").disabled, false, "the next player can sign out again");
});

test("a profile page that cannot be opened stays readable until the next account choice", async () => {
  const NO_BROWSER = "Не удалось открыть браузер по умолчанию.";
  const rows = [
    // the account signed in, what the notice shows once the next choice replaced the failure
    [{ name: "Steve_01" }, ""],
    [{ name: "Steve_01", rememberError: "Пароль не сохранён." }, "Пароль не сохранён."],
  ];
  for (const [account, after] of rows) {
    const native = new FakeNative().fail("website", NO_BROWSER).answer("current", account);
    const page = await openPage({ native });
    await page.click("tab-settings");
    await page.click("account-menu-toggle");
    await page.click("profile");
    assert.deepEqual(native.sent("website").map((c) => c.input), ["profile"]);
    await page.clock.advance(3000);
    assert.equal(page.text("account-notice"), NO_BROWSER, account.name);
    assert.equal(page.byId("account-notice").hidden, false);
    assert.equal(page.byId("panel-play").hidden, false, "the notice's tab is shown");
    assert.notEqual(page.text("status"), NO_BROWSER);

    native.answer("website", null);
    await page.click("account-menu-toggle");
    await page.click("profile");
    assert.equal(page.text("account-notice"), after, JSON.stringify(account));
    assert.equal(page.byId("account-notice").hidden, after === "");
  }
});

test("the tab keys move the selection with wrap-around and focus", async () => {
  const page = await signedInPage();
  const play = page.byId("tab-play");
  const settings = page.byId("tab-settings");
  const rows = [
    // start tab, key, selected tab afterwards
    [play, "ArrowRight", settings],
    [settings, "ArrowRight", play],
    [play, "ArrowLeft", settings],
    [settings, "Home", play],
    [play, "End", settings],
    [settings, "ArrowLeft", play],
  ];
  for (const [from, key, to] of rows) {
    const event = await page.key(from, key);
    assert.equal(event.defaultPrevented, true, key);
    assert.equal(page.document.activeElement, to, key);
    for (const tab of [play, settings]) {
      const selected = tab === to;
      assert.equal(tab.getAttribute("aria-selected"), String(selected));
      assert.equal(tab.classList.contains("active"), selected);
      assert.equal(tab.tabIndex, selected ? 0 : -1);
      assert.equal(page.byId(tab.getAttribute("aria-controls")).hidden, !selected);
    }
  }
  const other = await page.key(play, "Enter");
  assert.equal(other.defaultPrevented, false);
});

test("the account menu opens on its button and closes outside it or on Escape", async () => {
  const page = await signedInPage();
  const menu = page.byId("account-menu");
  const toggle = page.byId("account-menu-toggle");
  await page.click("account-menu-toggle");
  assert.equal(menu.hidden, false);
  assert.equal(toggle.getAttribute("aria-expanded"), "true");
  await page.click("account-name"); // inside the account box
  assert.equal(menu.hidden, true, "the toggle closes it again");
  await page.click("account-menu-toggle");
  page.byId("detail").click();
  assert.equal(menu.hidden, true);
  assert.equal(toggle.getAttribute("aria-expanded"), "false");
  await page.click("account-menu-toggle");
  await page.key(page.document.body, "Escape");
  assert.equal(menu.hidden, true);
});

test("choosing an entry of the account menu closes it", async () => {
  const rows = [
    // entry, the action it sends
    ["profile", "website"],
    ["check-updates", "checkUpdates"],
    ["logout", "logout"],
  ];
  for (const [entry, action] of rows) {
    // a failed logout keeps the workspace, so the menu's own closing is what is seen
    const page = await signedInPage(new FakeNative().fail("logout", "Не удалось выйти."));
    await page.click("account-menu-toggle");
    const before = page.native.sent(action).length;
    await page.click(entry);
    assert.equal(page.native.sent(action).length, before + 1, entry);
    assert.equal(page.byId("account-menu").hidden, true, entry);
    assert.equal(page.byId("account-menu-toggle").getAttribute("aria-expanded"), "false", entry);
  }
});

test("the server caption shows players online or the offline text", async () => {
  const rows = [
    [{ online: true, players: { online: 7, max: 100 } }, "online-dot", "Онлайн: 7 из 100"],
    [{ online: 1, players: { online: 0, max: 20 } }, "online-dot", "Онлайн: 0 из 20"],
    [{ online: "yes" }, "online-dot", "Онлайн: 0 из 100"],
    [{ online: true, players: { online: null } }, "online-dot", "Онлайн: 0 из 100"],
    [{ online: false, players: { online: 7, max: 100 } }, "neutral-dot", "Сервер оффлайн"],
    [{ online: 0 }, "neutral-dot", "Сервер оффлайн"],
    [{ online: "" }, "neutral-dot", "Сервер оффлайн"],
    [{}, "neutral-dot", "Сервер оффлайн"],
    [42, "neutral-dot", "Сервер оффлайн"],
  ];
  const native = new FakeNative();
  const page = await openPage({ native });
  for (const [answer, dot, text] of rows) {
    native.answer("serverStatus", answer);
    await page.clock.advance(5000);
    assert.equal(page.byId("server-online-dot").className, dot, JSON.stringify(answer));
    assert.equal(page.text("server-online-text"), text, JSON.stringify(answer));
  }
  native.fail("serverStatus", "Сайт недоступен.");
  native.answer("serverStatus", { online: true });
  await page.clock.advance(5000);
  native.fail("serverStatus", "Сайт недоступен.");
  await page.clock.advance(5000);
  assert.equal(page.text("server-online-text"), "Сервер оффлайн");
});

test("the website, folder and window buttons reach their actions and show failures", async () => {
  const native = new FakeNative().fail("website", "Не удалось открыть браузер по умолчанию.")
    .fail("openInstance", "Не удалось открыть папку сборки.");
  const page = await openPage({ native });
  await page.click("register");
  await page.click("forgot");
  assert.deepEqual(native.sent("website").map((c) => c.input), ["register", "forgot"]);
  assert.equal(page.text("auth-message"), "Не удалось открыть браузер по умолчанию.");
  await page.click("open-folder");
  assert.equal(page.text("save-status"), "Не удалось открыть папку сборки.");
  assert.equal(page.byId("save-status").classList.contains("error"), true);
  await page.click("minimize");
  await page.click("close");
  assert.equal(native.sent("minimize").length, 1);
  assert.equal(native.sent("close").length, 1);
});

test("the password can be shown and hidden again", async () => {
  const page = await openPage();
  const field = page.byId("password");
  const button = page.byId("toggle-password");
  await page.click("toggle-password");
  assert.deepEqual([field.type, button.textContent, button.getAttribute("aria-label")],
    ["text", "Скрыть", "Скрыть пароль"]);
  await page.click("toggle-password");
  assert.deepEqual([field.type, button.textContent, button.getAttribute("aria-label")],
    ["password", "Показать", "Показать пароль"]);
});

test("a shown password is hidden again when the account changes", async () => {
  const native = new FakeNative();
  const page = await openPage({ native });
  const field = page.byId("password");
  const button = page.byId("toggle-password");
  const visibility = () => [field.type, button.textContent, button.getAttribute("aria-label")];
  const hidden = ["password", "Показать", "Показать пароль"];

  await page.click("toggle-password");
  await page.signIn("steve", "creeper");
  assert.equal(page.inAuthMode(), false);
  assert.deepEqual(visibility(), hidden, "after signing in");

  await page.click("logout");
  assert.equal(page.inAuthMode(), true);
  assert.deepEqual(visibility(), hidden, "after signing out: the next password typed is hidden");
});

test("without the bridge the page says where each action works", async () => {
  const page = await openPage({ bridge: false });
  assert.equal(page.window.launcher, undefined);
  assert.equal(page.text("save-status"), "Настройки доступны в настольном приложении.");
  assert.equal(page.byId("save-status").classList.contains("error"), true);
  assert.equal(page.byId("ram-slider").disabled, true);

  const rows = [
    [() => page.click("register"), "auth-message", "Запустите настольную версию Velmoran Launcher."],
    [() => page.click("forgot"), "auth-message", "Запустите настольную версию Velmoran Launcher."],
    [() => page.signIn(), "auth-message", "Авторизация доступна в настольном приложении."],
    [() => page.click("play"), "status", "Для игры войди в аккаунт Velmoran."],
    [() => page.click("open-folder"), "save-status", "Откройте настольное приложение."],
  ];
  for (const [act, where, text] of rows) {
    await act();
    assert.equal(page.text(where), text);
  }
  assert.equal(page.byId("save-status").classList.contains("error"), true);
  await page.click("minimize");
  await page.clock.advance(10000);
  assert.equal(page.text("server-online-text"), "Онлайн недоступен");
  assert.equal(page.byId("launcher-update").hidden, true);
  assert.deepEqual(page.clock.intervals(), [1000, 5000], "no update timer without the bridge");
});
