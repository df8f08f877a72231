// The main page in Chromium against a fake of the native side only: the
// real page-API script over a message handler answering from a table.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { launchChromium, setPageHidden, sharedBrowser, watchedPage } from "./harness.ts";
import { calls, names, withFakeNative, type FakeSetup } from "./fakeNative.ts";

const suite = sharedBrowser();

interface Opened {
  page: Page;
  problems: string[];
}

// `ready`: what to wait for; a screen unless the start holds it back
async function openMain(setup: FakeSetup = {}, query = "", lang?: "ru" | "en", ready = "[data-screen]"): Promise<Opened> {
  const context = await suite.browser().newContext({ viewport: { width: 1100, height: 760 } });
  const { page, problems } = await watchedPage(context);
  await withFakeNative(page, { ...setup, storage: { ...(lang ? { "qvr.language": lang } : {}), ...setup.storage } });
  await page.goto(`${suite.origin()}/index.html${query}`);
  await page.waitForSelector(ready);
  return { page, problems };
}

const fake = <T>(page: Page, body: string): Promise<T> => page.evaluate(`(() => { const f = window.__fake; ${body} })()`) as Promise<T>;
const until = (page: Page, body: string) => page.waitForFunction(`(() => { const f = window.__fake; ${body} })()`, null, { timeout: 5000 });

const server1 = { id: "alpha.example:22:root", target: { host: "alpha.example", port: 22, user: "root" }, installedAt: 1758000000, agentVersion: "1.0.0" };
const server2 = { id: "beta.example:2222:admin", target: { host: "beta.example", port: 2222, user: "admin" }, installedAt: 1757000000, agentVersion: "0.9.1" };

describe("main page boot", { timeout: 120000 }, () => {
  test("first start: the native calls in their order, one snapshot with nothing chosen, shown once", async () => {
    const { page, problems } = await openMain();
    await until(page, "return f.names().includes('server_active')");
    const order = await names(page);
    const at = (cmd: string) => order.indexOf(cmd);
    for (const [a, b] of [
      ["get_appearance", "save_appearance"],
      ["get_appearance", "tray_launch"],
      ["tray_launch", "tray_set_menu"],
      ["tray_set_menu", "plugin:event|listen"],
      ["plugin:event|listen", "plugin:window|show"],
      ["app_update_check", "server_active"],
    ])
      assert.ok(at(a) >= 0 && at(a) < at(b), `${a} before ${b}: ${order.join(", ")}`);
    const all = await calls(page);
    const listened = all.filter(([c]) => c === "plugin:event|listen").map(([, a]) => (a as { event: string }).event);
    assert.deepEqual(listened.slice(0, 3), ["vek-tray-settings", "vek-tray-check-updates", "vek-tray-quit"]);
    assert.ok(listened.includes("server-left"));
    assert.equal(order.filter((c) => c === "plugin:window|show").length, 1);
    assert.equal(order.includes("app_start_hidden"), false);
    const saved = all.filter(([c]) => c === "save_appearance").map(([, a]) => JSON.parse((a as { json: string }).json));
    assert.deepEqual(saved, [
      { version: 1, brand: "toffee", theme: "system", resolvedTheme: "light", motion: "system", language: "ru", windowBackground: "#FBF6F0", chosen: [] },
    ]);
    assert.deepEqual(all.find(([c]) => c === "app_update_check")![1], { startup: true });
    const menu = (all.find(([c]) => c === "tray_set_menu")![1] as { menu: { language: string; closeToTray: boolean; confirmQuit: boolean } }).menu;
    assert.deepEqual([menu.language, menu.closeToTray, menu.confirmQuit], ["ru", true, false]);
    assert.deepEqual(problems, []);
    await page.context().close();
  });

  test("start minimised only with a tray, a minimised launch and the preference on", async () => {
    const cases: Array<[string, { minimized: boolean; trayAvailable: boolean }, Record<string, string>, boolean]> = [
      ["all three", { minimized: true, trayAvailable: true }, {}, true],
      ["preference off", { minimized: true, trayAvailable: true }, { "qvr.autostartMinimized": "false" }, false],
      ["no tray", { minimized: true, trayAvailable: false }, {}, false],
      ["not minimised", { minimized: false, trayAvailable: true }, {}, false],
    ];
    for (const [name, launch, storage, hidden] of cases) {
      const { page } = await openMain({ answers: { tray_launch: launch }, storage });
      await until(page, "return f.names().includes('server_active')");
      const order = await names(page);
      assert.equal(order.includes("app_start_hidden"), hidden, name);
      assert.equal(order.includes("plugin:window|show"), !hidden, name);
      if (hidden) assert.ok(order.indexOf("app_start_hidden") < order.indexOf("tray_set_menu"), name);
      await page.context().close();
    }
  });

  test("the window is shown with the title bar rendered and the interface font loaded", async () => {
    for (const lang of ["ru", "en"] as const) {
      const context = await suite.browser().newContext({ viewport: { width: 1100, height: 760 } });
      const { page, problems } = await watchedPage(context);
      await withFakeNative(page, { storage: { "qvr.language": lang } });
      await page.addInitScript(() => {
        const f = (window as unknown as { __fake: { onCall?: (cmd: string) => void; atShow?: unknown } }).__fake;
        f.onCall = (cmd) => {
          if (cmd !== "plugin:window|show") return;
          f.atShow = {
            rendered: document.querySelector(".vek-titlebar") !== null,
            fonts: [400, 600, 800].map((w) => document.fonts.check(`${w} 1em Nunito`, "AЖ")),
          };
        };
      });
      await page.goto(`${suite.origin()}/index.html`);
      await until(page, "return f.atShow !== undefined");
      assert.deepEqual(await fake(page, "return f.atShow"), { rendered: true, fonts: [true, true, true] }, lang);
      assert.deepEqual(problems, []);
      await context.close();
    }
  });

  test("a stored palette skips the native snapshot; the migrated one is stored with motion reset", async () => {
    let { page } = await openMain({ storage: { "qvr.brand": "cocoa" } });
    await until(page, "return f.names().includes('save_appearance')");
    assert.equal((await names(page)).includes("get_appearance"), false);
    await page.context().close();

    ({ page } = await openMain({ answers: { get_appearance: { brand: "forest", theme: "dark", motion: "reduced", language: "en" } } }));
    await until(page, "return f.names().includes('save_appearance')");
    const stored = await page.evaluate(() => ["brand", "theme", "motion", "language"].map((k) => localStorage.getItem(`qvr.${k}`)));
    assert.deepEqual(stored, ["forest", "dark", "system", "en"]);
    const saved = JSON.parse(((await fake<Array<{ json: string }>>(page, "return f.argsOf('save_appearance')"))[0]!).json);
    assert.deepEqual([saved.brand, saved.language, saved.windowBackground, saved.chosen], ["forest", "en", "#10130E", ["brand", "theme", "motion", "language"]]);
    assert.equal(await page.getAttribute("html", "data-brand"), "forest");
    assert.equal(await page.textContent("h1"), "Welcome to Quorvel");
    await page.context().close();
  });

  test("leave=1 leaves the server, drops the query and reopens nothing", async () => {
    const { page } = await openMain({ answers: { server_active: "alpha.example:22:root", servers_list: [server1] } }, "?leave=1&x=2");
    await until(page, "return f.names().includes('server_leave')");
    await page.waitForTimeout(300);
    assert.equal(new URL(page.url()).search, "");
    assert.equal(new URL(page.url()).pathname, "/index.html");
    const order = await names(page);
    assert.equal(order.includes("server_active"), false);
    assert.equal(order.includes("server_open"), false);
    await page.context().close();
  });

  test("the server open last is reopened at start with the opening screen", async () => {
    const { page } = await openMain({ answers: { server_active: "alpha.example:22:root", server_open: { hold: true } } });
    await page.waitForSelector("[data-screen=opening]");
    assert.match((await page.textContent("[data-screen=opening]"))!, /Открываем сервер «alpha\.example»…/);
    const args = await fake<Array<{ serverId: string; appearance: unknown }>>(page, "return f.argsOf('server_open')");
    assert.deepEqual(args, [{ serverId: "alpha.example:22:root", appearance: { style: "glass", brand: "toffee", theme: "system", motion: "system", language: "ru" } }]);
    // The native side opens the server's window and hides this one once its
    // page has loaded: the opening screen stays while the page can be seen,
    // then the usual screen comes back out of sight.
    await fake(page, "return f.release('server_open', {url: null})");
    await page.waitForTimeout(500);
    assert.equal(await page.getAttribute("[data-screen]", "data-screen"), "opening");
    await setPageHidden(page, true);
    await page.waitForSelector("[data-screen=wizard]");
    await page.context().close();
  });

  test("the opening screen gives way when no server window takes its place", async () => {
    const context = await suite.browser().newContext({ viewport: { width: 1100, height: 760 } });
    const { page } = await watchedPage(context);
    await page.clock.install();
    await withFakeNative(page, { answers: { server_active: "alpha.example:22:root", server_open: { url: null } } });
    await page.goto(`${suite.origin()}/index.html`);
    await page.waitForSelector("[data-screen=opening]");
    await until(page, "return f.names().includes('server_open')");
    await page.clock.fastForward(14_000);
    assert.equal(await page.getAttribute("[data-screen]", "data-screen"), "opening");
    await page.clock.fastForward(2_000);
    await page.waitForSelector("[data-screen=wizard]");
    await context.close();
  });

  test("a tray request before the start-up check answers switches reopening off", async () => {
    // no screen while the start-up check is pending: it decides whether the last server reopens
    const { page } = await openMain({ answers: { app_update_check: { hold: true }, server_active: "alpha.example:22:root" } }, "", undefined, "#root");
    await until(page, "return f.listeners.has('vek-tray-check-updates') && f.held.get('app_update_check')?.length === 1");
    await fake(page, "return f.emit('vek-tray-check-updates', null)");
    await page.waitForSelector("[data-screen=update-check][data-state=checking]");
    await fake(page, "f.release('app_update_check', null); return f.release('app_update_check', null)");
    await page.waitForSelector("[data-screen=update-check][data-state=upToDate]");
    assert.equal(await page.textContent("[data-screen=update-check] h2"), "Установлена последняя версия");
    await page.waitForTimeout(200);
    assert.equal((await names(page)).includes("server_active"), false);
    await page.click("text=Закрыть");
    await page.waitForSelector("[data-screen=wizard]");
    await page.context().close();
  });
});

describe("server list", { timeout: 120000 }, () => {
  test("rows, the update offer for an outdated agent, and texts shown as text", async () => {
    const marked = { ...server2, target: { ...server2.target, host: "<b>beta</b>" } };
    const { page, problems } = await openMain({ answers: { servers_list: [server1, marked] } });
    await page.waitForSelector("[data-server-list] .vek-row");
    const rows = await page.$$eval("[data-server-list] .vek-row", (els) => els.map((e) => e.textContent));
    assert.deepEqual(rows, ["alpha.exampleroot · агент 1.0.0", "<b>beta</b>агент 0.9.1, доступна 1.0.0"]);
    assert.equal(await page.$("[data-server-list] b"), null);
    assert.match((await page.textContent("[data-server-list] .vek-callout--info"))!, /Для <b>beta<\/b> доступен агент 1\.0\.0/);
    assert.deepEqual(problems, []);
    await page.context().close();
  });

  test("opening a row sends the appearance; a failure shows the catalogue text with the code under details", async () => {
    const { page } = await openMain({ answers: { servers_list: [server1], server_open: { reject: { code: "SSH_TIMEOUT", message: "сервер не ответил вовремя" } } } });
    await page.click("[data-server-list] .vek-row__main");
    const callout = page.locator("[data-server-list] [role=alert]");
    await callout.waitFor();
    assert.equal(await callout.locator("p").textContent(), "Сервер не ответил вовремя. Проверьте адрес и попробуйте ещё раз.");
    assert.equal(await callout.locator("summary").textContent(), "Подробности");
    assert.equal(await callout.locator("code").textContent(), "SSH_TIMEOUT: сервер не ответил вовремя");
    const args = await fake<Array<{ serverId: string }>>(page, "return f.argsOf('server_open')");
    assert.deepEqual(args.map((a) => a.serverId), ["alpha.example:22:root"]);
    await page.context().close();
  });

  test("codes without a text, plain rejections and empty messages", async () => {
    const cases: Array<[unknown, string, string | null]> = [
      [{ code: "RECOVERY_FAILED", message: "пароль сервера не подошёл: SERVER_PASSWORD_WRONG" }, "Что-то пошло не так. Попробуйте ещё раз.", "RECOVERY_FAILED: пароль сервера не подошёл: SERVER_PASSWORD_WRONG"],
      ["Command server_open not allowed by ACL", "Что-то пошло не так. Попробуйте ещё раз.", "UNKNOWN: Command server_open not allowed by ACL"],
      [{ code: "SERVER_NOT_FOUND" }, "Сервера нет в списке. Возможно, его убрали: добавьте сервер заново.", null],
    ];
    for (const [reject, text, details] of cases) {
      const { page } = await openMain({ answers: { servers_list: [server1], server_open: { reject } } });
      await page.click("[data-server-list] .vek-row__main");
      const callout = page.locator("[data-server-list] [role=alert]");
      await callout.waitFor();
      assert.equal(await callout.locator("p").textContent(), text);
      assert.equal(await callout.locator("code").count(), details === null ? 0 : 1);
      if (details !== null) assert.equal(await callout.locator("code").textContent(), details);
      await page.context().close();
    }
  });

  test("updating an agent replaces its row and the offer goes", async () => {
    const { page } = await openMain({ answers: { servers_list: [server2], server_update_agent: { ...server2, agentVersion: "1.0.0" } } });
    await page.click("[data-server-list] .vek-callout--info button");
    await page.waitForSelector("[data-server-list] .vek-callout--info", { state: "detached" });
    assert.equal(await page.textContent("[data-server-list] .vek-row__sub"), "admin · агент 1.0.0");
    assert.deepEqual(await fake(page, "return f.argsOf('server_update_agent')"), [{ serverId: server2.id }]);
    await page.context().close();
  });

  test("forget by keyboard: the menu, the dialog, then the list loads again and empties", async () => {
    const { page } = await openMain({ answers: { servers_list: [server1], server_forget: { hold: true } } });
    await page.waitForSelector("[data-server-list] .vek-row");
    await page.focus("[data-server-list] .vek-row__main");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Ещё для «alpha.example»");
    await page.keyboard.press("Enter");
    await page.waitForSelector("[role=menuitem]");
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    const dialog = page.locator("dialog[open]");
    await dialog.waitFor();
    assert.equal(await dialog.locator("h2").textContent(), "Убрать «alpha.example» из списка?");
    // Escape closes without forgetting
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(await fake(page, "return f.argsOf('server_forget')"), []);

    await page.click("[data-server-list] .vek-row__actions button");
    await page.click("[role=menuitem] >> text=Убрать сервер");
    await dialog.waitFor();
    await fake(page, "f.answers.servers_list = []; return true");
    await dialog.locator("button", { hasText: /^Убрать$/ }).click();
    await until(page, "return f.held.get('server_forget')?.length === 1");
    assert.equal(await dialog.locator("button", { hasText: /^Убрать$/ }).isDisabled(), true);
    await fake(page, "return f.release('server_forget', null)");
    await page.waitForSelector("[data-server-list]", { state: "detached" });
    assert.equal(await page.locator("dialog[open]").count(), 0);
    assert.deepEqual(await fake(page, "return f.argsOf('server_forget')"), [{ serverId: server1.id }]);
    await page.context().close();
  });

  test("a failed forget keeps the dialog open and shows the error", async () => {
    const { page } = await openMain({ answers: { servers_list: [server1], server_forget: { reject: { code: "SERVER_FORGET_FAILED", message: "нет доступа" } } } });
    await page.click("[data-server-list] .vek-row__actions button");
    await page.click("[role=menuitem] >> text=Убрать сервер");
    await page.locator("dialog[open] button", { hasText: /^Убрать$/ }).click();
    await page.waitForSelector("[data-server-list] [role=alert] [data-error-code=SERVER_FORGET_FAILED]");
    assert.equal(await page.locator("dialog[open]").count(), 1);
    await page.context().close();
  });

  test("server-left shows the server list screen; its add button goes on to the wizard", async () => {
    const { page } = await openMain({ answers: { servers_list: [server1] } });
    await until(page, "return f.listeners.has('server-left')");
    await fake(page, "return f.emit('server-left', null)");
    await page.waitForSelector("[data-screen=server-list] [data-server-list]");
    assert.equal(await page.textContent("[data-screen=server-list] h1"), "Ваши серверы");
    await page.getByRole("button", { name: "Добавить сервер" }).click();
    await page.waitForSelector("[data-screen=wizard][data-step=connect]", { state: "attached" });
    await page.context().close();
  });
});

describe("updates and settings", { timeout: 120000 }, () => {
  test("a failed tray check offers retry; two quick requests show only the second answer", async () => {
    const { page } = await openMain({ answers: { app_update_check: null } });
    await until(page, "return f.names().includes('server_active')");
    await fake(page, "f.answers.app_update_check = {reject: {code: 'APP_UPDATE_UNREACHABLE', message: 'нет сети'}}; return f.emit('vek-tray-check-updates', null)");
    await page.waitForSelector("[data-screen=update-check][data-state=failed]");
    assert.equal(await page.textContent("[data-screen=update-check] [data-error-code]"), "Сайт обновлений недоступен. Проверьте интернет и попробуйте ещё раз.");
    await fake(page, "f.answers.app_update_check = {hold: true}; return true");
    await page.click("text=Повторить");
    await page.click("text=Закрыть");
    await fake(page, "return f.emit('vek-tray-check-updates', null)");
    await until(page, "return f.held.get('app_update_check')?.length === 2");
    // the closed request's offer is ignored; the newest says up to date
    await fake(page, "f.release('app_update_check', {current: '1', latest: '2', notesUrl: '', downloadUrl: '', installsItself: true}); return true");
    await fake(page, "return f.release('app_update_check', null)");
    await page.waitForSelector("[data-screen=update-check][data-state=upToDate]");
    assert.equal(await page.locator(".vek-update-dock").count(), 0);
    await page.context().close();
  });

  test("an offer at start opens the dock; later closes it and then reopens the last server", async () => {
    const offer = { current: "0.4.3", latest: "9.9.9", notesUrl: "", downloadUrl: "", installsItself: true };
    const { page } = await openMain({ answers: { app_update_check: offer, server_active: "alpha.example:22:root", server_open: { url: null }, app_update_later: { hold: true } } }, "", "en", ".vek-update-dock");
    const dock = page.locator(".vek-update-dock");
    await dock.waitFor();
    assert.equal(await dock.locator("h2").textContent(), "Quorvel 9.9.9 is out");
    assert.equal((await names(page)).includes("server_active"), false);
    await fake(page, "return f.emit('vek-tray-check-updates', null)");
    await page.waitForTimeout(100);
    assert.equal(await page.locator("[data-screen=update-check]").count(), 0, "ignored while the dock is open");
    await dock.locator("button", { hasText: "Later" }).click();
    assert.equal(await dock.locator("button", { hasText: "Update" }).isDisabled(), true);
    await fake(page, "return f.release('app_update_later', null)");
    await dock.waitFor({ state: "detached" });
    await until(page, "return f.names().includes('server_open')");
    await page.context().close();
  });

  test("close choice re-sends the tray menu; start at login and start minimised follow the plug-in", async () => {
    const { page, problems } = await openMain({ answers: { "plugin:autostart|is_enabled": { hold: true } } });
    const atLogin = page.getByRole("switch", { name: "Запускать при входе в систему" });
    const minimised = page.getByRole("switch", { name: "Запускать свёрнутым в трей" });
    await atLogin.waitFor();
    assert.deepEqual([await atLogin.isDisabled(), await atLogin.getAttribute("aria-checked")], [true, "false"]);
    assert.deepEqual([await minimised.isDisabled(), await minimised.getAttribute("aria-checked")], [true, "true"]);
    await fake(page, "return f.release('plugin:autostart|is_enabled', true)");
    await page.waitForFunction(() => !document.querySelector<HTMLButtonElement>("[role=switch]")!.disabled);
    assert.equal(await atLogin.getAttribute("aria-checked"), "true");
    await minimised.click();
    assert.equal(await page.evaluate(() => localStorage.getItem("qvr.autostartMinimized")), "false");
    await page.click("text=Выйти");
    await until(page, "return f.argsOf('tray_set_menu').length === 3");
    const menus = await fake<Array<{ menu: { closeToTray: boolean } }>>(page, "return f.argsOf('tray_set_menu')");
    assert.deepEqual(menus.map((m) => m.menu.closeToTray), [true, true, false]);
    await fake(page, "f.answers['plugin:autostart|disable'] = {reject: 'no desktop file'}; return true");
    await atLogin.click();
    await until(page, "return f.names().includes('plugin:autostart|disable')");
    await page.waitForTimeout(100);
    assert.equal(await atLogin.getAttribute("aria-checked"), "true", "a failure keeps the switch");
    assert.deepEqual(problems.filter((p) => !p.includes("автозапуск не переключился")), []);
    await page.context().close();
  });

  test("a switch that is on shows its knob against its track in both palettes", async () => {
    // WCAG's contrast ratio of the knob's and the track's colours as drawn
    const knobAgainstTrack = `(() => {
      const rgb = (c) => {
        const m = c.match(/^color\\(srgb ([\\d.e-]+) ([\\d.e-]+) ([\\d.e-]+)/);
        if (m) return m.slice(1, 4).map(Number);
        return c.match(/[\\d.]+/g).slice(0, 3).map((v) => Number(v) / 255);
      };
      const lum = (c) => rgb(c).map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)).reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
      return [...document.querySelectorAll("[role=switch]")].map((s) => {
        const [a, b] = [lum(getComputedStyle(s, "::after").backgroundColor), lum(getComputedStyle(s).backgroundColor)];
        return { name: s.getAttribute("aria-checked"), ratio: Math.round(((Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05)) * 10) / 10 };
      });
    })()`;
    for (const theme of ["light", "dark"]) {
      const { page, problems } = await openMain({ answers: { "plugin:autostart|is_enabled": true }, storage: { "qvr.theme": theme } });
      await page.waitForFunction(() => [...document.querySelectorAll<HTMLButtonElement>("[role=switch]")].every((s) => !s.disabled && s.getAttribute("aria-checked") === "true"));
      // past the track's colour change
      await page.waitForTimeout(400);
      const switches = (await page.evaluate(knobAgainstTrack)) as Array<{ name: string; ratio: number }>;
      assert.equal(switches.length, 2);
      for (const s of switches) assert.ok(s.ratio >= 3, `${theme}: knob against track ${s.ratio}:1`);
      assert.deepEqual(problems, []);
      await page.context().close();
    }
  });

  test("the language switch re-renders at once, reaches the tray and the mirror, and survives a reload", async () => {
    const { page } = await openMain({ answers: { servers_list: [server1] } });
    await page.waitForSelector("[data-server-list]");
    await page.click("text=English");
    await page.waitForFunction(() => document.querySelector("h1")?.textContent === "Welcome to Quorvel");
    assert.equal(await page.textContent("[data-server-list] h2"), "Your servers");
    assert.equal(await page.getAttribute("html", "lang"), "en");
    assert.equal(await page.getAttribute(".vek-window-button--close", "aria-label"), "Close");
    await until(page, "return f.argsOf('tray_set_menu').some((a) => a.menu.language === 'en')");
    await until(page, "return f.argsOf('save_appearance').some((a) => JSON.parse(a.json).language === 'en')");
    await page.reload();
    await page.waitForSelector("[data-screen=wizard]");
    assert.equal(await page.textContent("h1"), "Welcome to Quorvel");
    await page.context().close();
  });
});

// The open tooltip as drawn: its text, how many lines it takes, and its edges
// against the visible width (the viewport less a scrollbar).
const openTooltip = `(() => {
  const tip = document.querySelector(".vek-tooltip:popover-open");
  if (!tip) return null;
  const box = tip.getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(tip);
  const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
  return { text: tip.textContent, lines, left: box.left, right: box.right, visible: document.documentElement.clientWidth };
})()`;

describe("title bar tooltips", { timeout: 120000 }, () => {
  test("keyboard focus on a title bar button draws its ring inside the bar", async () => {
    const { page, problems } = await openMain();
    // how far the focused button's ring stays inside the bar, above and below
    const ring = `(() => {
      const el = document.activeElement;
      if (!el || !el.matches(".vek-titlebar button")) return null;
      const s = getComputedStyle(el);
      const reach = parseFloat(s.outlineOffset) + parseFloat(s.outlineWidth);
      const b = el.getBoundingClientRect();
      const bar = el.closest(".vek-titlebar").getBoundingClientRect();
      return { label: el.getAttribute("aria-label"), drawn: el.matches(":focus-visible") && s.outlineStyle !== "none", above: b.top - reach - bar.top, below: bar.bottom - b.bottom - reach };
    })()`;
    const rings: Array<{ label: string; drawn: boolean; above: number; below: number }> = [];
    for (let i = 0; i < 12 && rings.length < 4; i++) {
      await page.keyboard.press("Tab");
      const r = (await page.evaluate(ring)) as (typeof rings)[number] | null;
      if (r) rings.push(r);
    }
    assert.equal(rings.length, 4, "the bell and the three window buttons take the focus");
    for (const r of rings) assert.ok(r.drawn && r.above >= 0 && r.below >= 0, `${r.label}: ${JSON.stringify(r)}`);
    assert.deepEqual(problems, []);
    await page.context().close();
  });

  test("stay on one line and inside the visible window, at the end edge too, in both languages", async () => {
    const browser = await launchChromium({ scrollbars: true });
    try {
      for (const lang of ["ru", "en"] as const) {
        const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
        const { page, problems } = await watchedPage(context);
        await withFakeNative(page, { storage: { "qvr.language": lang } });
        await page.goto(`${suite.origin()}/index.html`);
        await page.waitForSelector("[data-screen=wizard]");
        const buttons = ".vek-titlebar__buttons .vek-window-button";
        // right to left and back: each tooltip opens where the one before it was
        const anchors = [`${buttons} >> nth=2`, ".vek-history-bell", `${buttons} >> nth=0`, `${buttons} >> nth=1`, `${buttons} >> nth=2`];
        const check = async (anchor: string, what: string) => {
          const label = await page.getAttribute(anchor, "aria-label");
          await page.hover(anchor);
          await page.waitForFunction((l) => document.querySelector(".vek-tooltip:popover-open")?.textContent === l, label, { timeout: 3000 });
          const tip = (await page.evaluate(openTooltip)) as { text: string; lines: number; left: number; right: number; visible: number };
          assert.equal(tip.lines, 1, `${lang} ${what}: "${tip.text}" on one line`);
          assert.ok(tip.left >= 7.5 && tip.right <= tip.visible - 7.5, `${lang} ${what}: "${tip.text}" at ${tip.left}..${tip.right} of ${tip.visible}`);
        };
        await page.mouse.move(600, 400);
        for (const [i, anchor] of anchors.entries()) await check(anchor, `${i}: ${anchor}`);

        // a page whose document scrolls: its scrollbar is no room for the tooltip
        await page.mouse.move(600, 400);
        await page.evaluate(() => document.documentElement.style.setProperty("overflow-y", "scroll"));
        assert.ok(await page.evaluate(() => document.documentElement.clientWidth < window.innerWidth), "a scrollbar takes room");
        await page.waitForTimeout(600);
        await check(`${buttons} >> nth=2`, "beside the document's scrollbar");
        assert.deepEqual(problems, []);
        await context.close();
      }
    } finally {
      await browser.close();
    }
  });
});
