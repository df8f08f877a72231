// Screenshots of the tray panel page, the notification cards page and the
// main page's notification centre (empty, with entries, with the error line),
// in both languages, with the real page API over a fake native side:
//   QV_ASSET_SERVER=../build/tests/asset-server node --import tsx tools/pageShots.ts <folder> [tray|cards|centre] [--dark]
// (--dark: the cocoa palette's dark theme, files named …-dark.png)
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { emit, withFakeNative, type Answers } from "../tests/browser/fakeNative.ts";
import { launchChromium, startAssetServer } from "../tests/browser/harness.ts";

const positional = process.argv.slice(2).filter((a) => !a.startsWith("--"));
const dark = process.argv.includes("--dark");
const out = positional[0];
if (!out) throw new Error("usage: pageShots.ts <folder> [tray|cards|centre] [--dark]");
mkdirSync(out, { recursive: true });
const only = positional[1] ?? "";
const suffix = dark ? "-dark" : "";

const fixture = (name: string) => JSON.parse(readFileSync(new URL(`../../tests/fixtures/tray_snapshots/valid/${name}.json`, import.meta.url), "utf8"));
const snapshot = (lang: string) => fixture(`main-page-${lang}`);
const confirming = (lang: string) => fixture(lang === "ru" ? "status-and-confirm-ru" : "own-confirm-text-en");

const texts = {
  ru: [
    ["Сервер готов", "Установка агента завершена. Можно продолжить настройку сервера.", "success"],
    ["Нет связи с очень-длинное-имя-сервера-без-единого-пробела.example.internal", "Агент не ответил за 15 секунд. Проверьте, что сервер включён и доступен по сети.", "warning"],
    ["Обновление не установлено", "Подпись манифеста не сошлась.", "error"],
  ],
  en: [
    ["Server ready", "Agent installation finished. You can continue setting up your server.", "success"],
    ["No connection to a-very-long-server-name-without-a-single-space.example.internal", "The agent did not answer within 15 seconds. Check that the server is on and reachable.", "warning"],
    ["Update not installed", "The manifest's signature did not match.", "error"],
  ],
} as const;

const plugin = "plugin:vds-notifications|";
const historyOf = (lang: "ru" | "en") => ({
  version: 1,
  dnd: false,
  history: [
    { id: "install/home:22", repeat: { count: 2, lastAt: Date.UTC(2026, 11, 13, 9, 41) }, title: texts[lang][0][0], body: texts[lang][0][1], kind: "success", status: "completed", channel: "external", progress: null, duration: null, cancellable: null, actionable: null, read: false },
    { id: "w", title: texts[lang][1][0], body: texts[lang][1][1], kind: "warning", status: "completed", channel: "in-app", progress: null, duration: null, cancellable: null, actionable: null, read: false },
    { id: "e", title: texts[lang][2][0], body: texts[lang][2][1], kind: "error", status: "failed", channel: "in-app", progress: null, duration: null, cancellable: null, actionable: null, read: true },
    { id: "up", title: lang === "ru" ? "Загрузка агента" : "Agent upload", body: null, kind: "operation", status: "interrupted", channel: "in-app", progress: 40, duration: null, cancellable: null, actionable: null, read: true },
  ],
});

async function open(browser: Browser, doc: string, answers: Answers, label: string, lang: string, size: { width: number; height: number }) {
  const context = await browser.newContext({ viewport: size, deviceScaleFactor: 1 });
  const page = await context.newPage();
  await withFakeNative(page, { answers, label });
  // The cards page follows its document's language (Russian in the program):
  // the English shot gives it an English document before its script runs.
  if (label === "vds-notification-cards" && lang === "en")
    await page.addInitScript(`new MutationObserver((_, o) => { if (document.documentElement) { document.documentElement.lang = "en"; o.disconnect(); } }).observe(document, { childList: true, subtree: true });`);
  await page.addInitScript(
    ([l, d]) => {
      localStorage.setItem("qvr.language", l);
      localStorage.setItem("qvr.motion", "reduced");
      if (d) {
        localStorage.setItem("qvr.brand", "cocoa");
        localStorage.setItem("qvr.theme", "dark");
      }
    },
    [lang, dark] as const,
  );
  await page.goto(doc, { waitUntil: "load" });
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const pause = (page: Page, ms = 150) => page.waitForTimeout(ms);

const { origin, server } = await startAssetServer();
const browser = await launchChromium();
try {
  for (const lang of ["ru", "en"] as const) {
    if (!only || only === "tray") {
      const page = await open(browser, `${origin}/tray-panel.html`, { tray_menu: snapshot(lang) }, "tray-panel", lang, { width: 360, height: 420 });
      await emit(page, "vek-tray-panel-show", { keyboard: true, edge: "bottom" });
      await page.keyboard.press("ArrowDown");
      await pause(page);
      await page.screenshot({ path: join(out, `tray-panel-${lang}${suffix}.png`) });
      // a snapshot that asks before quitting; the show again, since the
      // screenshot took the window's focus, which closes the panel
      await emit(page, "vek-tray-menu", confirming(lang));
      await emit(page, "vek-tray-panel-show", { keyboard: true, edge: "bottom" });
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      await pause(page);
      await page.screenshot({ path: join(out, `tray-panel-${lang}-confirm${suffix}.png`) });
      await page.context().close();
    }
    if (!only || only === "cards") {
      const [a, b, c] = texts[lang];
      const item = (id: string, [title, body, kind]: readonly [string, string, string], extra = {}) => ({
        id, title, body, kind, status: kind === "error" ? "failed" : "completed", channel: "external",
        progress: null, duration: null, cancellable: null, actionable: null, read: false, ...extra,
      });
      const cards = { revision: 2, items: [item("a", a, { repeat: { count: 3, lastAt: Date.UTC(2026, 11, 13, 9, 41) } }), item("b", b), item("c", c)] };
      const page = await open(browser, `${origin}/notification-cards.html`, { [`${plugin}notification_cards_snapshot`]: cards }, "vds-notification-cards", lang, { width: 452, height: 640 });
      await page.waitForSelector(".vds-notice");
      await pause(page, 400);
      await page.screenshot({ path: join(out, `notification-cards-${lang}${suffix}.png`) });
      await page.context().close();
    }
    if (!only || only === "centre") {
      const base = { tray_launch: { minimized: false, trayAvailable: true }, servers_list: [], server_active: null };
      const shots: Array<[string, Answers, (page: Page) => Promise<void>]> = [
        ["empty", { ...base, [`${plugin}load`]: { revision: 0, document: { version: 1, dnd: false, history: [] } } }, async () => undefined],
        ["entries", { ...base, [`${plugin}load`]: { revision: 3, document: historyOf(lang) } }, async () => undefined],
        [
          "error",
          { ...base, [`${plugin}load`]: { revision: 3, document: historyOf(lang) }, [`${plugin}save`]: { reject: "staleHistory" } },
          async (page) => {
            await page.click(".vek-history-entry[data-id='w'] .vek-btn");
            await page.waitForSelector(".vek-history-error");
          },
        ],
      ];
      for (const [name, answers, act] of shots) {
        const page = await open(browser, `${origin}/index.html`, answers, "main", lang, { width: 1100, height: 760 });
        await page.waitForSelector(".vek-history-bell");
        await page.click(".vek-history-bell");
        await page.waitForSelector(".vek-history-panel");
        await act(page);
        await pause(page, 300);
        await page.screenshot({ path: join(out, `centre-${name}-${lang}${suffix}.png`) });
        await page.context().close();
      }
    }
  }
} finally {
  await browser.close();
  server.stdin?.end();
  server.kill();
}
