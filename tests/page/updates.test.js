"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { openPage, FakeNative } = require("./harness");

const HOUR = 3600000;
const found = (version) => ({ supported: true, version });

function notice(page) {
  return {
    shown: !page.byId("launcher-update").hidden,
    text: page.text("update-message"),
    installButton: !page.byId("install-update").hidden,
  };
}

test("a timed check that finds nothing or fails stays silent, and runs again every hour", async () => {
  const rows = [
    ["nothing newer", (native) => native.answer("checkUpdates", found(null))],
    ["an empty version", (native) => native.answer("checkUpdates", found(""))],
    ["a failed check", (native) => native.fail("checkUpdates", "Не удалось проверить обновления. Попробуйте позже.")],
  ];
  for (const [name, arrange] of rows) {
    const native = new FakeNative();
    arrange(native);
    const page = await openPage({ native });
    assert.equal(native.sent("checkUpdates").length, 1, name);
    assert.equal(page.byId("launcher-update").hidden, true, name);
    await page.clock.advance(HOUR - 1);
    assert.equal(native.sent("checkUpdates").length, 1, name);
    await page.clock.advance(1);
    assert.equal(native.sent("checkUpdates").length, 2, name);
    assert.equal(page.byId("launcher-update").hidden, true, name);
    assert.deepEqual(native.sent("installUpdate"), [], name);
  }
});

test("a manual check says what it found", async () => {
  const rows = [
    [(native) => native.answer("checkUpdates", found(null)), "Установлена последняя версия лаунчера."],
    [(native) => native.fail("checkUpdates", "Ссылка на обновление должна использовать HTTPS."),
      "Ссылка на обновление должна использовать HTTPS."],
    [(native) => native.fail("checkUpdates", ""), "Не удалось проверить обновления. Попробуйте позже."],
  ];
  for (const [arrange, text] of rows) {
    const native = new FakeNative().answer("checkUpdates", found(null));
    const page = await openPage({ native });
    arrange(native);
    await page.click("check-updates");
    assert.deepEqual(notice(page), { shown: true, text, installButton: false });
    assert.equal(page.byId("check-updates").disabled, false);
  }
});

test("a manual check shows its progress and blocks a second check meanwhile", async () => {
  const native = new FakeNative().answer("checkUpdates", found(null));
  const page = await openPage({ native });
  native.hold("checkUpdates");
  await page.click("check-updates");
  assert.deepEqual(notice(page), { shown: true, text: "Проверяем и загружаем обновления…", installButton: false });
  assert.equal(page.byId("check-updates").disabled, true);
  await page.clock.advance(HOUR); // the timed check falls due during the manual one
  assert.equal(native.sent("checkUpdates").length, 2);
  await native.reply("checkUpdates", found(null));
  assert.equal(page.text("update-message"), "Установлена последняя версия лаунчера.");
});

test("a found update is installed at once, even from a timed check, and cannot be dismissed", async () => {
  const native = new FakeNative().answer("checkUpdates", found("0.5.0"));
  const page = await openPage({ native });
  assert.deepEqual(notice(page), {
    shown: true, text: "Устанавливаем обновление. Лаунчер перезапустится…", installButton: false,
  });
  assert.equal(native.sent("installUpdate").length, 1);
  for (const id of ["install-update", "dismiss-update", "check-updates"]) {
    assert.equal(page.byId(id).disabled, true, id);
  }
  page.byId("dismiss-update").disabled = false; // even a click that gets through
  await page.click("dismiss-update");
  assert.equal(page.byId("launcher-update").hidden, false);
});

test("after a failed install the found version waits for the button or a manual check", async () => {
  const native = new FakeNative().answer("checkUpdates", found("0.5.0")).hold("installUpdate");
  const page = await openPage({ native });
  await native.refuse("installUpdate", "Не удалось установить обновление. Закройте другие копии лаунчера и повторите.");
  assert.deepEqual(notice(page), {
    shown: true,
    text: "Не удалось установить обновление. Закройте другие копии лаунчера и повторите.",
    installButton: true,
  });
  for (const id of ["install-update", "dismiss-update", "check-updates"]) {
    assert.equal(page.byId(id).disabled, false, id);
  }

  await page.click("check-updates");
  assert.deepEqual(notice(page), { shown: true, text: "Версия 0.5.0 готова к установке.", installButton: true });
  await page.clock.advance(HOUR);
  assert.equal(native.sent("checkUpdates").length, 1, "no request once a version is found");

  await page.click("install-update");
  assert.equal(native.sent("installUpdate").length, 2);
  await native.refuse("installUpdate", "");
  assert.equal(page.text("update-message"), "Не удалось установить обновление. Попробуйте ещё раз.");

  await page.click("dismiss-update");
  assert.equal(page.byId("launcher-update").hidden, true);
});
