// The built pages in headless Chromium, served from the compiled asset table
// under the pages' content security policy.
import assert from "node:assert/strict";
import type { ChildProcess } from "node:child_process";
import { after, before, describe, test } from "node:test";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { launchChromium, startAssetServer, watchedPage, type WatchedPage } from "./harness.ts";

const documents = ["/index.html", "/tray-panel.html", "/notification-cards.html"];

let server: ChildProcess;
let origin: string;
let browser: Browser;
let context: BrowserContext;
// one page for most checks: a new page costs a renderer process
let shared: WatchedPage;

const rootState = (page: Page) =>
  page.evaluate(() => {
    const root = document.documentElement;
    return {
      brand: root.getAttribute("data-brand"),
      theme: root.getAttribute("data-theme"),
      motion: root.getAttribute("data-reduce-motion"),
      background: getComputedStyle(document.body).backgroundColor,
      scheme: getComputedStyle(root).colorScheme,
      durationMove: getComputedStyle(root).getPropertyValue("--duration-move").trim(),
    };
  });

before(async () => {
  ({ origin, server } = await startAssetServer());
  browser = await launchChromium();
  context = await browser.newContext();
  shared = await watchedPage(context);
});

// Stores the values (after clearing storage) and loads the document again.
async function reloadWith(page: Page, doc: string, values: Record<string, string>) {
  if (!page.url().endsWith(doc)) await page.goto(origin + doc);
  await page.evaluate((v) => {
    localStorage.clear();
    for (const [k, value] of Object.entries(v)) localStorage.setItem(k, value);
  }, values);
  await page.reload({ waitUntil: "load" });
}

after(async () => {
  await browser?.close();
  server?.stdin?.end();
  server?.kill();
});

describe("pages in a browser", { timeout: 60000 }, () => {
  test("every document loads without a policy violation or error", async () => {
    const { page, problems } = shared;
    for (const doc of documents) {
      await page.goto(origin + doc, { waitUntil: "load" });
      await page.evaluate(() => document.fonts.ready);
      assert.deepEqual(problems, [], doc);
      assert.equal((await rootState(page)).brand, "toffee", doc);
      assert.equal(await page.title(), "Quorvel");
    }
  });

  test("the first paint shows the stored palette and theme", async () => {
    const cases: Array<[string, Record<string, string>, "light" | "dark", string, string | null]> = [
      ["nothing stored, light desktop", {}, "light", "rgb(251, 246, 240)", null],
      ["nothing stored, dark desktop", {}, "dark", "rgb(23, 16, 11)", null],
      ["forest dark on a light desktop", { "qvr.brand": "forest", "qvr.theme": "dark" }, "light", "rgb(16, 19, 14)", "dark"],
      ["cocoa light on a dark desktop", { "qvr.brand": "cocoa", "qvr.theme": "light" }, "dark", "rgb(246, 241, 236)", "light"],
      ["cocoa following a dark desktop", { "qvr.brand": "cocoa", "qvr.theme": "system" }, "dark", "rgb(22, 18, 16)", null],
      ["sunset reads as toffee", { "qvr.brand": "sunset", "qvr.theme": "blue" }, "light", "rgb(251, 246, 240)", null],
    ];
    const { page, problems } = shared;
    for (const [name, stored, scheme, background, theme] of cases) {
      await page.emulateMedia({ colorScheme: scheme });
      await reloadWith(page, "/index.html", stored);
      const state = await rootState(page);
      assert.equal(state.background, background, name);
      assert.equal(state.theme, theme, name);
      assert.equal(state.scheme, theme ?? "light dark", name);
    }
    // without a chosen theme the page follows the desktop as it changes
    await page.emulateMedia({ colorScheme: "light" });
    assert.equal((await rootState(page)).background, "rgb(251, 246, 240)");
    assert.deepEqual(problems, []);
  });

  test("a desktop asking for less motion is obeyed unless the page chose full motion", async () => {
    const cases: Array<[Record<string, string>, "reduce" | "no-preference", string]> = [
      [{}, "reduce", "1ms"],
      [{ "qvr.motion": "full" }, "reduce", ".2s"],
      [{ "qvr.motion": "reduced" }, "no-preference", "1ms"],
      [{}, "no-preference", ".2s"],
    ];
    const { page } = shared;
    for (const [stored, reducedMotion, durationMove] of cases) {
      await page.emulateMedia({ reducedMotion });
      await reloadWith(page, "/tray-panel.html", stored);
      assert.equal((await rootState(page)).durationMove, durationMove, `${JSON.stringify(stored)} under ${reducedMotion}`);
    }
    // the main page offers no motion control: each start follows the desktop again
    await page.emulateMedia({ reducedMotion: "reduce" });
    await reloadWith(page, "/index.html", { "qvr.motion": "full" });
    await page.waitForFunction(() => localStorage.getItem("qvr.motion") === "system");
    assert.equal((await rootState(page)).durationMove, "1ms");
    await page.emulateMedia({ reducedMotion: "no-preference" });
  });

  test("a secondary window re-colours when the main window stores a new palette", async () => {
    const { page: main } = shared;
    await main.emulateMedia({ colorScheme: "light" });
    await reloadWith(main, "/index.html", {});
    const { page: panel, problems } = await watchedPage(context);
    await panel.goto(origin + "/tray-panel.html");
    assert.equal((await rootState(panel)).brand, "toffee");

    await main.evaluate(() => {
      localStorage.setItem("qvr.brand", "forest");
      localStorage.setItem("qvr.theme", "dark");
      localStorage.setItem("qvr.motion", "reduced");
    });
    await panel.waitForFunction(() => document.documentElement.getAttribute("data-brand") === "forest", null, { timeout: 5000 });
    const state = await rootState(panel);
    assert.deepEqual([state.theme, state.motion, state.background], ["dark", "true", "rgb(16, 19, 14)"]);
    assert.deepEqual(problems, []);
    await panel.close();
  });

  test("the fonts load from the table in both subsets", async () => {
    const { page, problems } = shared;
    await page.goto(origin + "/index.html");
    const loaded = await page.evaluate(async () => {
      const faces = [
        ["400 16px Nunito", "Quorvel"], ["600 16px Nunito", "Кворвел"], ["800 16px Nunito", "Q"],
        ["400 16px 'IBM Plex Mono'", "ssh-1"], ["600 16px 'IBM Plex Mono'", "сессия"],
      ];
      const out: number[] = [];
      for (const [font, text] of faces) out.push((await document.fonts.load(font, text)).length);
      return out;
    });
    assert.ok(loaded.every((n) => n >= 1), `faces loaded: ${loaded}`);
    assert.deepEqual(problems, []);
  });
});
