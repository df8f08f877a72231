// The main page's notification centre in headless Chromium, from the compiled
// asset table, with a stand-in for the shell and its notification plug-in.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { pluginNotice } from "../noticeFixtures.ts";
import { callsOf, clearCalls, emit, setAnswer, withFakeNative, type Answers } from "./fakeNative.ts";
import { sharedBrowser, watchedPage, type WatchedPage } from "./harness.ts";

const plugin = "plugin:vds-notifications|";
const suite = sharedBrowser();

const notice = (id: string, extra: Record<string, unknown> = {}) =>
  pluginNotice(id, { title: `Событие ${id}`, kind: "info", channel: "in-app", read: true, ...extra });

const history = {
  version: 1,
  dnd: false,
  history: [
    notice("install/home:22", { repeat: { count: 2, lastAt: Date.UTC(2026, 11, 13, 9, 41) }, title: "Сервер готов", body: "Агент <b>установлен</b>", kind: "success", channel: "external", read: false }),
    notice("warn", { kind: "warning", title: "Нет связи" }),
    notice("err", { kind: "error", status: "failed", title: "Ошибка обновления" }),
  ],
};

// A save answers the next revision, as the plug-in does.
const saving = { sequence: [1, 2, 3, 4, 5, 6, 7, 8, 9].map((revision) => ({ revision })) };

function shell(extra: Answers = {}): Answers {
  return {
    tray_launch: { minimized: false, trayAvailable: true },
    servers_list: [],
    "plugin:autostart|is_enabled": false,
    [`${plugin}load`]: { revision: 0, document: history },
    [`${plugin}save`]: saving,
    [`${plugin}deliver`]: "submitted",
    ...extra,
  };
}

async function open(answers: Answers | null, storage: Record<string, string> = {}): Promise<WatchedPage> {
  const context = await suite.browser().newContext({ viewport: { width: 1100, height: 760 } });
  const watched = await watchedPage(context);
  if (answers) await withFakeNative(watched.page, { answers, storage });
  else
    await watched.page.addInitScript((values) => {
      for (const [k, v] of Object.entries(values)) localStorage.setItem(k, v);
    }, storage);
  await watched.page.goto(`${suite.origin()}/index.html`, { waitUntil: "load" });
  await watched.page.waitForSelector(".vek-history-bell");
  return watched;
}

const entries = (page: Page) =>
  page.$$eval(".vek-history-entry", (list) =>
    list.map((e) => ({
      id: (e as HTMLElement).dataset.id,
      title: e.querySelector(".vek-history-entry__title")!.textContent,
      unread: e.hasAttribute("data-unread"),
      current: e.hasAttribute("data-current"),
    })),
  );
// The do-not-disturb switch is named by its label, the test button by its text.
const actions = (page: Page) =>
  page.$$eval(".vek-history-actions button", (b) =>
    b.map((x) => ({ text: (x as HTMLButtonElement).labels?.[0]?.textContent || x.textContent, disabled: (x as HTMLButtonElement).disabled, checked: x.getAttribute("aria-checked") })),
  );
const openPanel = async (page: Page) => {
  if (!(await page.$(".vek-history-panel"))) await page.click(".vek-history-bell");
  await page.waitForSelector(".vek-history-panel");
};
// A switch's track and knob as drawn, once its transition has ended. Source
// text, so the test runner's transform leaves its inner functions alone.
const switchLook = async (page: Page, selector: string) => {
  await page.waitForTimeout(400);
  return page.evaluate(`(() => {
    const el = document.querySelector(${JSON.stringify(selector)});
    const track = getComputedStyle(el);
    const knob = getComputedStyle(el, "::after");
    return {
      track: [track.width, track.height, track.borderTopLeftRadius, track.backgroundColor, track.borderTopWidth, track.borderTopStyle, track.borderTopColor, track.opacity],
      knob: [knob.width, knob.height, knob.borderTopLeftRadius, knob.backgroundColor, knob.transform],
    };
  })()`);
};
const saves = async (page: Page) => (await callsOf(page, `${plugin}save`)).map((c) => c.args as { revision: number; document: typeof history });
const settle = (page: Page) => page.waitForTimeout(100);

describe("notification centre", { timeout: 200000 }, () => {
  test("outside the shell: an empty history and disabled buttons", async () => {
    const { page, problems } = await open(null);
    assert.equal(await page.$(".vds-window-unread"), null);
    await openPanel(page);
    assert.equal(await page.textContent(".vek-history-empty"), "Здесь появятся события приложения.");
    assert.deepEqual((await actions(page)).map((a) => a.disabled), [true, true]);
    assert.equal(await page.getAttribute(".vek-history-panel", "aria-label"), "История уведомлений");
    assert.deepEqual(problems, []);
  });

  test("the loaded history: newest first, marks, repeats, text never markup; read, remove and do-not-disturb save", async () => {
    const { page, problems } = await open(shell());
    assert.ok(await page.$(".vds-window-unread"));
    assert.equal(await page.getAttribute(".vek-history-bell", "aria-label"), "Уведомления: 1 непрочитанных");
    await openPanel(page);
    const shown = await entries(page);
    assert.deepEqual(shown.map((e) => [e.id, e.unread]), [["install/home:22", true], ["warn", false], ["err", false]]);
    assert.match(shown[0]!.title!, /^Сервер готов ×2 · \d\d\.\d\d\.\d{4}, \d\d:\d\d$/);
    assert.equal(shown[1]!.title, "Предупреждение · Нет связи");
    assert.equal(shown[2]!.title, "Ошибка · Ошибка обновления");
    assert.equal(await page.textContent('[data-id="install/home:22"] .vek-history-entry__body'), "Агент <b>установлен</b>");
    assert.equal(await page.$('[data-id="install/home:22"] b'), null);
    assert.equal(await page.getAttribute('[data-id="warn"] .vek-history-remove', "aria-label"), "Удалить из истории: Нет связи");

    // the first flush saves the loaded history in the page's own form
    await page.click('[data-id="install/home:22"] .vek-history-entry__foot button');
    await page.waitForFunction(() => !document.querySelector(".vds-window-unread"));
    await page.click('[data-id="warn"] .vek-history-remove');
    await page.waitForFunction(() => !document.querySelector('[data-id="warn"]'));
    await page.click(".vek-history-actions button >> nth=0");
    await page.waitForFunction(() => document.querySelector(".vek-history-actions [role=switch]")?.getAttribute("aria-checked") === "true");
    await settle(page);
    const written = await saves(page);
    assert.deepEqual(written.map((s) => s.revision), written.map((_, i) => i), "revisions in order");
    const last = written.at(-1)!.document;
    assert.deepEqual([last.dnd, last.history.map((n) => n.id), last.history[0]!.read], [true, ["install/home:22", "err"], true]);
    assert.equal(await page.$(".vek-history-error"), null);
    assert.deepEqual(problems, []);
  });

  test("the test notice is saved, then handed to the desktop, and shows no card", async () => {
    const { page, problems } = await open(shell({ [`${plugin}load`]: { revision: 4, document: { version: 1, dnd: false, history: [] } }, [`${plugin}save`]: { sequence: [{ revision: 5 }] } }));
    await openPanel(page);
    await clearCalls(page);
    await page.click(".vek-history-actions button >> nth=1");
    await page.waitForSelector(".vek-history-entry");
    await settle(page);
    const calls = (await callsOf(page, plugin)).map((c) => c.cmd.replace(plugin, ""));
    assert.deepEqual(calls, ["save", "deliver"]);
    const [save] = await saves(page);
    const id = save!.document.history[0]!.id;
    assert.deepEqual(save!.document.history[0], { id, title: "Уведомления Quorvel", body: "Нажмите, чтобы открыть это событие в истории Quorvel.", kind: "info", status: "completed", channel: "external", progress: null, read: false });
    assert.deepEqual((await callsOf(page, `${plugin}deliver`))[0]!.args, { id });
    assert.equal(await page.$$eval(".vds-notice", (c) => c.length), 0);

    // a click on its desktop notification: the panel opens on it and it is read
    await page.keyboard.press("Escape");
    assert.equal(await page.$(".vek-history-panel"), null);
    await emit(page, "vds-notification-open", id);
    await page.waitForSelector(".vek-history-panel");
    await page.waitForFunction(() => document.querySelector(".vek-history-entry")?.hasAttribute("data-current") && !document.querySelector(".vek-history-entry")?.hasAttribute("data-unread"));
    assert.deepEqual(problems, []);
  });

  test("errors: a history that cannot be loaded, a stale save, a warning after a save", async () => {
    const broken = await open(shell({ [`${plugin}load`]: { reject: "invalidHistory" } }));
    await openPanel(broken.page);
    assert.equal(await broken.page.textContent(".vek-history-error"), "Не удалось сохранить или доставить уведомление. Повторите действие.");
    assert.equal(await broken.page.getAttribute(".vek-history-error", "role"), "alert");
    assert.deepEqual((await actions(broken.page)).map((a) => a.disabled), [true, true]);
    assert.deepEqual(await callsOf(broken.page, "notifications_exit_arm"), [], "the exit gate stays unarmed");

    const { page } = await open(shell({ [`${plugin}save`]: { reject: "staleHistory" } }));
    await openPanel(page);
    assert.equal(await page.$(".vek-history-error"), null);
    await page.click('[data-id="install/home:22"] .vek-history-entry__foot button');
    await page.waitForSelector(".vek-history-error");
    await setAnswer(page, `${plugin}save`, { revision: 1 });
    await page.click(".vek-history-actions button >> nth=0");
    await page.waitForFunction(() => !document.querySelector(".vek-history-error"), null, { timeout: 5000 });
    await emit(page, "vds-notification-warning", "deliveryUnavailable");
    await page.waitForSelector(".vek-history-error");
  });

  test("the exit handshake: saved then confirmed; a failing delivery holds it until do-not-disturb", async () => {
    const { page } = await open(shell({ [`${plugin}deliver`]: { reject: "deliveryUnavailable" } }));
    assert.equal((await callsOf(page, "notifications_exit_arm")).length, 1);
    await openPanel(page);
    await page.click(".vek-history-actions button >> nth=1");
    await page.waitForSelector(".vek-history-error");
    await page.keyboard.press("Escape");
    await clearCalls(page);
    await emit(page, "quorvel-notifications-flush", null);
    await settle(page);
    assert.deepEqual(
      (await callsOf(page)).map((c) => c.cmd),
      [`${plugin}deliver`, "notifications_exit_held"],
      "retried, not confirmed, and main is brought forward",
    );
    assert.equal(
      await page.textContent(".vek-history-panel .vek-history-error"),
      "Quorvel не закрылся: уведомление не удалось доставить на рабочий стол. Включите «Не беспокоить» и закройте Quorvel снова.",
    );

    await page.click(".vek-history-actions button >> nth=0");
    await page.waitForFunction(() => !document.querySelector(".vek-history-error"));
    await clearCalls(page);
    await emit(page, "quorvel-notifications-flush", null);
    await settle(page);
    assert.deepEqual((await callsOf(page)).map((c) => c.cmd), ["notifications_exit_ready"]);
  });

  test("the window's close button waits for the history to be saved", async () => {
    const { page } = await open(shell({ [`${plugin}save`]: { hold: true } }));
    await openPanel(page);
    await page.click('[data-id="install/home:22"] .vek-history-entry__foot button');
    await page.keyboard.press("Escape");
    await page.click(".vek-window-button--close");
    await settle(page);
    assert.deepEqual(await callsOf(page, "plugin:window|close"), []);
  });

  test("do-not-disturb is a switch that looks like the settings' switches, off and on, in both languages", async () => {
    for (const [lang, label] of [["ru", "Не беспокоить"], ["en", "Do not disturb"]] as const) {
      const { page, problems } = await open(shell({ "plugin:autostart|enable": null }), lang === "en" ? { "qvr.language": "en" } : {});
      const dnd = ".vek-history-actions [role=switch]";
      // start at login, the settings' first switch; enabled once the plug-in has answered
      const atLogin = "[data-screen=wizard] [role=switch]";
      await page.waitForFunction((s) => document.querySelector<HTMLButtonElement>(s)?.disabled === false, atLogin);
      await openPanel(page);
      assert.equal(await page.getByRole("switch", { name: label }).count(), 1, lang);
      const looks: Record<string, unknown> = {};
      for (const [selector, name] of [[dnd, "dnd"], [atLogin, "atLogin"]] as const) {
        if (name === "atLogin") await page.keyboard.press("Escape");
        looks[`${name} off`] = await switchLook(page, selector);
        await page.click(selector);
        await page.waitForFunction((s) => document.querySelector(s)?.getAttribute("aria-checked") === "true", selector);
        looks[`${name} on`] = await switchLook(page, selector);
      }
      assert.deepEqual(looks["dnd off"], looks["atLogin off"], `${lang}: off`);
      assert.deepEqual(looks["dnd on"], looks["atLogin on"], `${lang}: on`);
      assert.notDeepEqual(looks["dnd off"], looks["dnd on"], `${lang}: the two states differ`);
      assert.deepEqual(problems, []);
      await page.context().close();
    }
  });

  test("English texts, and Escape or a press elsewhere close the panel", async () => {
    const { page, problems } = await open(shell(), { "qvr.language": "en" });
    assert.equal(await page.getAttribute(".vek-history-bell", "aria-label"), "Notifications: 1 unread");
    await openPanel(page);
    assert.deepEqual((await actions(page)).map((a) => a.text), ["Do not disturb", "Test notification"]);
    assert.equal(await page.textContent('[data-id="install/home:22"] .vek-history-state'), "Unread");
    await page.mouse.click(500, 500);
    assert.equal(await page.$(".vek-history-panel"), null);
    await openPanel(page);
    await page.keyboard.press("Escape");
    assert.equal(await page.$(".vek-history-panel"), null);
    assert.deepEqual(problems, []);
  });
});
