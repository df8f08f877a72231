// The tray panel and notification cards pages in headless Chromium, from the
// compiled asset table, with the real page API over a fake native side.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { pluginNotice } from "../noticeFixtures.ts";
import { callsOf, clearCalls, emit, setAnswer, withFakeNative, type Answers } from "./fakeNative.ts";
import { sharedBrowser, watchedPage, type WatchedPage } from "./harness.ts";

const fixture = (name: string) => JSON.parse(readFileSync(new URL(`../../../tests/fixtures/tray_snapshots/valid/${name}.json`, import.meta.url), "utf8"));

const suite = sharedBrowser();

async function open(doc: string, answers: Answers, label: string, storage: Record<string, string> = {}): Promise<WatchedPage> {
  const context = await suite.browser().newContext({ viewport: { width: 460, height: 700 } });
  const watched = await watchedPage(context);
  await withFakeNative(watched.page, { answers, label, storage });
  await watched.page.goto(suite.origin() + doc, { waitUntil: "load" });
  await watched.page.evaluate(() => document.fonts.ready);
  return watched;
}

const focusedId = (page: Page) => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.id ?? null);
const settle = (page: Page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));

describe("tray panel page", { timeout: 60000 }, () => {
  test("renders the asked snapshot, opens on the show event and sends the user's choices", async () => {
    const { page, problems } = await open("/tray-panel.html", { tray_menu: fixture("main-page-ru") }, "tray-panel");
    assert.deepEqual(
      (await callsOf(page, "plugin:event|listen")).map((c) => c.args.event),
      ["vek-tray-menu", "vek-tray-panel-show"],
    );
    assert.deepEqual(
      (await callsOf(page)).map((c) => c.cmd),
      ["tray_menu"],
    );
    assert.equal(await page.textContent(".vek-tray-panel__product"), "Quorvel");
    assert.equal(await page.getAttribute("#tray-panel", "data-open"), null, "closed until the shell shows it");

    // the show event applies the stored appearance again: another window changed it meanwhile
    await page.evaluate(() => localStorage.setItem("qvr.brand", "cocoa"));
    await emit(page, "vek-tray-panel-show", { keyboard: true, edge: "bottom" });
    assert.equal(await page.getAttribute("html", "data-brand"), "cocoa");
    assert.equal(await page.getAttribute("#tray-panel", "data-open"), "");
    assert.equal(await page.getAttribute("#tray-panel", "data-edge"), "bottom");
    assert.equal(await focusedId(page), "open");
    await settle(page);
    const resize = (await callsOf(page, "tray_panel_resize")).map((c) => c.args.layout as { width: number; card: object });
    assert.ok(resize.length >= 1 && resize[0]!.width > 0, JSON.stringify(resize));
    assert.ok(resize.every((l, i) => i === 0 || JSON.stringify(l) !== JSON.stringify(resize[i - 1])), "no layout twice in a row");

    await clearCalls(page);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    assert.deepEqual(await callsOf(page), [
      { cmd: "tray_panel_hide", args: {} },
      { cmd: "tray_select", args: { id: "settings", checked: null } },
    ]);
    assert.deepEqual(problems, []);
  });

  test("a new snapshot from the shell is shown; a check item reports its new state and Escape hides", async () => {
    const { page, problems } = await open("/tray-panel.html", { tray_menu: null }, "tray-panel");
    assert.equal(await page.locator('[role="menuitem"]').count(), 0, "no snapshot yet");
    await emit(page, "vek-tray-menu", fixture("quick-actions-en"));
    await emit(page, "vek-tray-panel-show", { keyboard: false });
    assert.equal(await page.getAttribute("#tray-panel", "lang"), "en");
    await page.focus('[data-id="pause"]');
    await clearCalls(page);
    await page.keyboard.press("Space");
    assert.deepEqual(await callsOf(page), [{ cmd: "tray_select", args: { id: "pause", checked: false } }], "Space keeps the panel open");
    await page.keyboard.press("Escape");
    assert.deepEqual((await callsOf(page)).slice(1), [{ cmd: "tray_panel_hide", args: {} }]);
    assert.deepEqual(problems, []);
  });
});

// Queued cards as the plug-in sends them; their bodies are text, never markup.
const card = (id: string, extra: Record<string, unknown> = {}) =>
  pluginNotice(id, { title: `Карточка ${id}`, body: `Текст ${id} <b>не разметка</b>`, ...extra });
const cardIds = (page: Page) => page.$$eval(".vds-notice", (cards) => cards.map((c) => (c as HTMLElement).dataset.id));

describe("notification cards page", { timeout: 60000 }, () => {
  test("shows the queue, reports its height and tells the plug-in which card the user closed", async () => {
    const { page, problems } = await open(
      "/notification-cards.html",
      { "plugin:vds-notifications|notification_cards_snapshot": { revision: 3, items: [card("a"), card("b"), card("c"), card("d")] } },
      "vds-notification-cards",
    );
    await page.waitForSelector(".vds-notice");
    assert.deepEqual(await cardIds(page), ["a", "b", "c"]);
    assert.equal(await page.textContent('.vds-notice[data-id="a"] .vds-notice-body'), "Текст a <b>не разметка</b>");
    assert.equal(await page.getAttribute("body", "data-vds-style"), "vekbrand");
    await settle(page);
    const presents = await callsOf(page, "plugin:vds-notifications|notification_cards_present");
    const expected = await page.evaluate(() => Math.ceil(Math.min(2000, document.getElementById("cards")!.scrollHeight + 32)));
    assert.ok(presents.length >= 1);
    assert.deepEqual(presents.at(-1)!.args, { revision: 3, height: expected });
    assert.ok(expected > 100, `height ${expected}`);

    await clearCalls(page);
    await page.click('.vds-notice[data-id="b"] .vds-notice-close');
    await page.waitForFunction(() => document.querySelectorAll(".vds-notice").length === 3 && !document.querySelector('[data-id="b"]'));
    assert.deepEqual(await cardIds(page), ["a", "c", "d"]);
    assert.deepEqual(await callsOf(page, "plugin:vds-notifications|notification_cards_dismiss"), [
      { cmd: "plugin:vds-notifications|notification_cards_dismiss", args: { id: "b" } },
    ]);

    // the plug-in dropped a and c: they go without a word back
    await clearCalls(page);
    await emit(page, "vds-notification-cards", { revision: 5, items: [card("d")] });
    await emit(page, "vds-notification-cards", { revision: 4, items: [card("a"), card("d")] });
    await settle(page);
    assert.deepEqual(await cardIds(page), ["d"]);
    assert.deepEqual(await callsOf(page, "plugin:vds-notifications|notification_cards_dismiss"), []);
    assert.deepEqual((await callsOf(page, "plugin:vds-notifications|notification_cards_present")).at(-1)!.args.revision, 5);
    assert.deepEqual(problems, []);
  });

  test("opening a card asks the plug-in; a failure shows the action error and the card stays", async () => {
    const { page, problems } = await open(
      "/notification-cards.html",
      {
        "plugin:vds-notifications|notification_cards_snapshot": { revision: 1, items: [card("ok"), card("bad", { kind: "error", status: "failed" })] },
        "plugin:vds-notifications|notification_cards_open": { sequence: [null, { reject: "unauthorized" }] },
      },
      "vds-notification-cards",
      { "qvr.brand": "forest", "qvr.theme": "dark" },
    );
    await page.waitForSelector(".vds-notice");
    assert.equal(await page.getAttribute("body", "data-palette"), "forest");
    assert.equal(await page.getAttribute("body", "data-theme"), "dark");
    assert.equal(await page.textContent('.vds-notice[data-id="ok"] .vds-notice-actions'), "Подробнее");
    await clearCalls(page);
    await page.click('.vds-notice[data-id="ok"] .vds-notice-actions button');
    await page.waitForFunction(() => !document.querySelector('.vds-notice[data-id="ok"]'));
    await page.click('.vds-notice[data-id="bad"] .vds-notice-actions button');
    await page.waitForSelector('.vds-notice[data-id="bad"] .vds-notice-error');
    assert.equal(await page.textContent('.vds-notice[data-id="bad"] .vds-notice-error'), "Не удалось выполнить действие. Повторите попытку.");
    const calls = (await callsOf(page)).filter((c) => !c.cmd.endsWith("present"));
    assert.deepEqual(calls, [
      { cmd: "plugin:vds-notifications|notification_cards_open", args: { id: "ok" } },
      { cmd: "plugin:vds-notifications|notification_cards_dismiss", args: { id: "ok" } },
      { cmd: "plugin:vds-notifications|notification_cards_open", args: { id: "bad" } },
    ]);
    assert.deepEqual(problems, []);
  });

  test("failures of dismiss and present only reach the console; the cards stay", async () => {
    const { page, problems } = await open(
      "/notification-cards.html",
      {
        "plugin:vds-notifications|notification_cards_snapshot": { revision: 2, items: [card("a"), card("b")] },
        "plugin:vds-notifications|notification_cards_dismiss": { reject: "deliveryUnavailable" },
        "plugin:vds-notifications|notification_cards_present": { reject: "deliveryUnavailable" },
      },
      "vds-notification-cards",
    );
    await page.waitForSelector(".vds-notice");
    await page.click('.vds-notice[data-id="a"] .vds-notice-close');
    await settle(page);
    assert.deepEqual(await cardIds(page), ["b"]);
    assert.ok(problems.length >= 2 && problems.every((p) => p.startsWith("console: notification card")), problems.join("\n"));
    await setAnswer(page, "plugin:vds-notifications|notification_cards_present", null);
  });
});
