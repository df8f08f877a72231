// The brand library's components on the test gallery, in headless Chromium,
// served from the gallery's own compiled asset table.
import assert from "node:assert/strict";
import type { ChildProcess } from "node:child_process";
import { after, before, beforeEach, describe, test } from "node:test";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { launchChromium, setPageHidden, startAssetServer, watchedPage, type WatchedPage } from "./harness.ts";

let server: ChildProcess;
let origin: string;
let browser: Browser;
let context: BrowserContext;
let shared: WatchedPage;

before(async () => {
  ({ origin, server } = await startAssetServer());
  browser = await launchChromium();
  context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  shared = await watchedPage(context);
});

after(async () => {
  await browser?.close();
  server?.stdin?.end();
  server?.kill();
});

async function openGallery(page: Page, options: { lang?: "ru" | "en"; storage?: Record<string, string> } = {}) {
  await page.goto(`${origin}/index.html`);
  await page.evaluate((v) => {
    localStorage.clear();
    for (const [k, value] of Object.entries(v)) localStorage.setItem(k, value);
  }, options.storage ?? {});
  await page.goto(`${origin}/index.html?lang=${options.lang ?? "ru"}`, { waitUntil: "load" });
  await page.waitForFunction(() => "__gallery" in window);
}

const focusedId = (page: Page) => page.evaluate(() => document.activeElement?.getAttribute("data-id") ?? document.activeElement?.getAttribute("data-action") ?? null);
const galleryLog = (page: Page, type: string) =>
  page.evaluate((t) => (window as any).__gallery.log.filter((e: { type: string }) => e.type === t).map((e: { detail: unknown }) => e.detail), type);
const clearLog = (page: Page) => page.evaluate(() => ((window as any).__gallery.log.length = 0));

// WCAG contrast of the chosen segment's marker (its fill or inset ring, whichever is
// stronger) against the track, and of its text against its fill. Source text, so
// the test runner's transform leaves its inner functions alone.
const segmentContrast = `(() => {
  const rgb = (text) => {
    const m = /rgba?\\((\\d+), (\\d+), (\\d+)/.exec(text);
    if (!m) throw new Error("not an sRGB colour: " + text);
    return [m[1], m[2], m[3]].map(Number);
  };
  const luminance = (c) => {
    const [r, g, b] = c.map((v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const contrast = (a, z) => {
    const [hi, lo] = [luminance(a), luminance(z)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const track = document.querySelector(".vek-segmented");
  const chosen = track.querySelector('[aria-pressed="true"]');
  const trackColour = rgb(getComputedStyle(track).backgroundColor);
  const style = getComputedStyle(chosen);
  const fill = rgb(style.backgroundColor);
  const ring = style.boxShadow.split(/,(?![^(]*\\))/).find((s) => s.includes("inset"));
  const marker = Math.max(contrast(fill, trackColour), ring ? contrast(rgb(ring), trackColour) : 1);
  return { marker: Math.round(marker * 100) / 100, text: Math.round(contrast(rgb(style.color), fill) * 100) / 100 };
})()`;

describe("brand gallery", { timeout: 240000 }, () => {
  beforeEach(() => {
    shared.problems.length = 0;
  });

  test("loads in both languages without an error or a policy violation", async () => {
    const { page, problems } = shared;
    for (const lang of ["ru", "en"] as const) {
      await openGallery(page, { lang });
      const texts = await page.evaluate(() => ({
        close: document.querySelector(".vek-window-button--close")?.getAttribute("aria-label"),
        kind: document.querySelector(".vek-callout__kind")?.textContent,
        body: [document.body.className, document.body.dataset.vdsStyle],
      }));
      assert.deepEqual(texts, lang === "ru" ? { close: "Закрыть", kind: "К сведению", body: ["vek-body vds", "vekbrand"] } : { close: "Close", kind: "Note", body: ["vek-body vds", "vekbrand"] });
    }
    assert.deepEqual(problems, []);
  });

  test("the body follows the root's palette, theme and motion at once", async () => {
    const { page, problems } = shared;
    await page.emulateMedia({ colorScheme: "dark" });
    await openGallery(page);
    const body = () => page.evaluate(() => [document.body.dataset.palette, document.body.dataset.theme, document.body.dataset.motion]);
    assert.deepEqual(await body(), ["toffee", "dark", "system"], "no theme chosen: the desktop's");
    const cases: Array<[Record<string, string | null>, string[]]> = [
      [{ "data-brand": "forest", "data-theme": "light" }, ["forest", "light", "system"]],
      [{ "data-theme": "dark", "data-reduce-motion": "true" }, ["forest", "dark", "reduced"]],
      [{ "data-palette": "cocoa", "data-reduce-motion": "false" }, ["cocoa", "dark", "full"]],
      [{ "data-palette": "sunset", "data-theme": null }, ["toffee", "dark", "full"]],
    ];
    for (const [attrs, expected] of cases) {
      await page.evaluate((a) => {
        for (const [k, v] of Object.entries(a)) v === null ? document.documentElement.removeAttribute(k) : document.documentElement.setAttribute(k, v);
      }, attrs);
      assert.deepEqual(await body(), expected, JSON.stringify(attrs));
    }
    // the desktop's change arrives as a media-query event
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => document.body.dataset.theme === "light", null, { timeout: 5000 });
    assert.deepEqual(await body(), ["toffee", "light", "full"]);
    assert.deepEqual(problems, []);
  });

  test("tray panel: keyboard paths through the menu, a submenu and the quit confirmation", async () => {
    const { page, problems } = shared;
    await openGallery(page);
    await page.evaluate(() => (window as any).__gallery.panel.show({ keyboard: true, edge: "bottom" }));
    assert.equal(await focusedId(page), "open");
    const steps: Array<[string, string | null]> = [
      ["ArrowUp", "quit"],
      ["ArrowDown", "open"],
      ["End", "quit"],
      ["Home", "open"],
      ["ArrowDown", "dnd"],
      ["ArrowRight", "add"],
      ["ArrowLeft", "dnd"],
      ["ArrowDown", "add"],
      ["ArrowDown", "servers"],
    ];
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      assert.equal(await focusedId(page), expected, `after ${key}`);
    }
    // the submenu: forward arrow opens it, Escape comes back to its item, a second Escape closes
    await page.keyboard.press("ArrowRight");
    assert.equal(await focusedId(page), "srv-home");
    assert.equal(await page.evaluate(() => (window as any).__gallery.panel.view), "submenu");
    assert.equal(await page.getAttribute('[data-id="servers"]', "aria-expanded"), "true");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focusedId(page), "srv-off", "disabled items are reached by the arrows");
    await page.keyboard.press("Escape");
    assert.equal(await focusedId(page), "servers");
    await clearLog(page);
    await page.keyboard.press("Escape");
    assert.deepEqual(await galleryLog(page, "vek-tray-close"), [{ reason: "escape" }]);
    assert.equal(await page.evaluate(() => (window as any).__gallery.panel.isOpen), false);

    // quit asks first: Escape goes back to quit, confirm reports once
    await page.evaluate(() => (window as any).__gallery.panel.show({ keyboard: true }));
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    assert.equal(await focusedId(page), "cancel");
    assert.equal(await page.evaluate(() => (window as any).__gallery.panel.view), "confirm");
    await page.keyboard.press("Escape");
    assert.equal(await focusedId(page), "quit");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Tab");
    assert.equal(await focusedId(page), "confirm");
    await clearLog(page);
    await page.keyboard.press("Enter");
    assert.deepEqual(await galleryLog(page, "vek-tray-select"), [{ id: "quit" }]);
    assert.deepEqual(await galleryLog(page, "vek-tray-close"), [{ reason: "select" }]);
    assert.deepEqual(problems, []);
  });

  test("tray panel: Space keeps a check item's panel open, Enter closes it; a new snapshot keeps the focus", async () => {
    const { page, problems } = shared;
    await openGallery(page, { lang: "en" });
    await page.evaluate(() => (window as any).__gallery.panel.show({ keyboard: true }));
    await page.keyboard.press("ArrowDown");
    await clearLog(page);
    await page.keyboard.press(" ");
    assert.deepEqual(await galleryLog(page, "vek-tray-select"), [{ id: "dnd", checked: true }]);
    assert.equal(await page.getAttribute('[data-id="dnd"]', "aria-checked"), "true");
    assert.equal(await page.evaluate(() => (window as any).__gallery.panel.isOpen), true);
    await page.keyboard.press("Enter");
    assert.deepEqual(await galleryLog(page, "vek-tray-select"), [{ id: "dnd", checked: true }, { id: "dnd", checked: false }]);
    assert.equal(await page.evaluate(() => (window as any).__gallery.panel.isOpen), false);

    // focus on the third item survives a new snapshot by id, then by position
    await page.evaluate(() => (window as any).__gallery.panel.show({ keyboard: true }));
    for (let i = 0; i < 3; i++) await page.keyboard.press("ArrowDown");
    assert.equal(await focusedId(page), "servers");
    await page.evaluate(() => {
      const g = (window as any).__gallery;
      g.panel.render(g.buildTraySnapshot({ ...g.trayInput("en"), status: { text: "1 server online" } }));
    });
    assert.equal(await focusedId(page), "servers");
    await page.evaluate(() => {
      const g = (window as any).__gallery;
      const input = g.trayInput("en");
      g.panel.render(g.buildTraySnapshot({ ...input, actions: input.actions.filter((a: { id: string }) => a.id !== "servers") }));
    });
    assert.equal(await focusedId(page), "settings", "the id is gone: the item at the same position");
    // a snapshot whose open submenu vanished returns to the menu
    await page.evaluate(() => {
      const g = (window as any).__gallery;
      g.panel.render(g.buildTraySnapshot(g.trayInput("en")));
    });
    await page.click('[data-id="servers"]');
    assert.equal(await page.evaluate(() => (window as any).__gallery.panel.view), "submenu");
    await page.evaluate(() => {
      const g = (window as any).__gallery;
      const input = g.trayInput("en");
      g.panel.render(g.buildTraySnapshot({ ...input, actions: input.actions.filter((a: { id: string }) => a.id !== "servers") }));
    });
    assert.equal(await page.evaluate(() => (window as any).__gallery.panel.view), "menu");
    assert.deepEqual(problems, []);
  });

  test("tray panel: the pointer focuses items, a press outside the card closes it", async () => {
    const { page, problems } = shared;
    await openGallery(page);
    await page.evaluate(() => (window as any).__gallery.panel.show({ keyboard: true }));
    assert.equal(await page.getAttribute("#tray-panel", "data-keyboard"), "");
    await page.hover('[data-id="settings"]');
    assert.equal(await focusedId(page), "settings");
    assert.equal(await page.getAttribute("#tray-panel", "data-keyboard"), null, "a pointer clears the keyboard flag");
    assert.equal(await page.getAttribute('[data-id="settings"]', "data-active"), "");
    assert.equal(await page.getAttribute('[data-id="settings"]', "tabindex"), "0");
    await clearLog(page);
    await page.mouse.click(900, 700);
    assert.deepEqual(await galleryLog(page, "vek-tray-close"), [{ reason: "blur" }]);
    assert.equal(await page.evaluate(() => document.querySelectorAll("#tray-panel [data-active]").length), 0);
    assert.deepEqual(problems, []);
  });

  test("tray panel: SVG icons from the snapshot lose scripts, handlers and URL references", async () => {
    const { page, problems } = shared;
    await openGallery(page);
    const icon = await page.evaluate(() => {
      const svg = document.querySelector('[data-id="add"] svg')!;
      return {
        elements: Array.from(svg.querySelectorAll("*")).map((e) => e.localName),
        attributes: Array.from(svg.querySelectorAll("*")).flatMap((e) => Array.from(e.attributes).map((a) => a.name)),
        rootAttributes: Array.from(svg.attributes).map((a) => `${a.name}=${a.value}`).sort(),
        pwned: (window as any).__pwned ?? null,
        standard: document.querySelectorAll('[data-id="open"] .vek-tray-panel__icon svg path').length > 0,
      };
    });
    assert.deepEqual(icon.elements, ["path", "rect"]);
    assert.deepEqual(icon.attributes.sort(), ["d", "height", "width"]);
    assert.deepEqual(icon.rootAttributes, ["aria-hidden=true", "fill=none", "focusable=false", "stroke-width=2", "stroke=currentColor", "viewBox=0 0 24 24"]);
    assert.equal(icon.pwned, null);
    assert.equal(icon.standard, true, "table icons render");
    // the layout is reported once per change, never for a zero width
    await clearLog(page);
    await page.evaluate(() => (window as any).__gallery.panel.show({}));
    await page.waitForTimeout(100);
    const first = await galleryLog(page, "vek-tray-resize");
    assert.equal(first.length, 1);
    assert.equal((first[0] as { width: number }).width > 0, true);
    await page.evaluate(() => {
      const g = (window as any).__gallery;
      g.panel.render(g.panel.snapshot);
    });
    await page.waitForTimeout(100);
    assert.equal((await galleryLog(page, "vek-tray-resize")).length, 1);
    assert.deepEqual(problems, []);
  });

  test("busy button, progress bars and a row list's keys", async () => {
    const { page, problems } = shared;
    await openGallery(page);
    const spinner = () => page.evaluate(() => !!document.querySelector("#busy-button .vds-spinner"));
    // finishing within 200 ms never shows the spinner
    await page.evaluate(() => {
      (document.getElementById("busy-button") as HTMLButtonElement).click();
      setTimeout(() => (document.getElementById("busy-stop") as HTMLButtonElement).click(), 100);
    });
    await page.waitForTimeout(400);
    assert.equal(await spinner(), false);
    await page.click("#busy-button");
    assert.equal(await page.getAttribute("#busy-button", "aria-busy"), "true");
    assert.equal(await page.getAttribute("#busy-button", "data-motion-active"), "true");
    assert.equal(await page.evaluate(() => (document.getElementById("busy-button") as HTMLButtonElement).disabled), true);
    await page.waitForTimeout(350);
    assert.equal(await spinner(), true);
    await page.click("#busy-stop");
    assert.equal(await page.getAttribute("#busy-button", "aria-busy"), null);

    const bars = await page.evaluate(() =>
      Array.from(document.querySelectorAll('[data-section="progress"] [role="progressbar"]')).map((b) => [b.getAttribute("aria-label"), b.getAttribute("aria-valuenow"), b.classList.contains("vek-progress--indeterminate")]),
    );
    assert.deepEqual(bars, [["p40", "40", false], ["p170", "100", false], ["pnan", "0", false], ["pnull", null, true]]);

    // one tab stop: the current row; arrows stop at the ends; ArrowRight reaches the menu trigger
    const tabStops = await page.evaluate(() => Array.from(document.querySelectorAll(".vek-row-list")[0]!.querySelectorAll("button")).map((b) => b.tabIndex));
    assert.deepEqual(tabStops, [-1, -1, 0, 0, -1, -1]);
    await page.focus('.vek-row[data-current="true"] .vek-row__main');
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    const title = () => page.evaluate(() => document.activeElement?.closest(".vek-row")?.querySelector(".vek-row__title")?.textContent);
    assert.equal(await title(), "backup");
    await page.keyboard.press("Home");
    assert.equal(await title(), "home-lab");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-haspopup")), "menu");
    await page.keyboard.press("ArrowLeft");
    await page.keyboard.press("ArrowUp");
    assert.equal(await title(), "home-lab");
    assert.deepEqual(problems, []);
  });

  test("the chosen segment stands out from the track in every palette and theme", async () => {
    const { page, problems } = shared;
    await openGallery(page);
    for (const brand of ["toffee", "cocoa", "forest"]) {
      for (const theme of ["light", "dark"]) {
        await page.evaluate(([b, th]) => {
          document.documentElement.setAttribute("data-brand", b!);
          document.documentElement.setAttribute("data-theme", th!);
        }, [brand, theme]);
        const measured = (await page.evaluate(segmentContrast)) as { marker: number; text: number };
        // a state shown by colour needs 3:1 against its neighbour, its text 4.5:1
        assert.ok(measured.marker >= 3, `${brand} ${theme}: the chosen segment's marker ${measured.marker}:1`);
        assert.ok(measured.text >= 4.5, `${brand} ${theme}: the chosen segment's text ${measured.text}:1`);
      }
    }
    assert.deepEqual(problems, []);
  });

  test("menu type-ahead, and the dialog closing three ways with the focus back on the trigger", async () => {
    const { page, problems } = shared;
    await openGallery(page, { lang: "en" });
    const trigger = ".vek-row:first-child .vek-menu__trigger";
    await page.focus(trigger);
    await page.keyboard.press("Enter");
    const focusedLabel = () => page.evaluate(() => document.activeElement?.textContent);
    assert.equal(await focusedLabel(), "Open");
    // "Open" and "Options" begin with the same letter
    await page.keyboard.press("o");
    assert.equal(await focusedLabel(), "Options");
    await page.waitForTimeout(600);
    await page.keyboard.press("o");
    assert.equal(await focusedLabel(), "Open");
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate((s) => document.activeElement === document.querySelector(s), trigger), true);

    for (const how of ["Escape", "backdrop", "close button"]) {
      await page.focus(trigger);
      await page.keyboard.press("ArrowUp");
      await clearLog(page);
      await page.keyboard.press("Enter");
      assert.deepEqual(await galleryLog(page, "vek-menu-select"), [{ id: "forget" }]);
      await page.waitForSelector("dialog.vek-dialog[open]");
      if (how === "Escape") await page.keyboard.press("Escape");
      else if (how === "backdrop") await page.mouse.click(5, 5);
      else await page.click(".vek-dialog__close");
      await page.waitForSelector("dialog.vek-dialog", { state: "detached" });
      assert.equal(await page.evaluate((s) => document.activeElement === document.querySelector(s), trigger), true, how);
    }
    assert.deepEqual(problems, []);
  });

  test("a dismissed callout passes the focus to the next one's close button", async () => {
    const { page, problems } = shared;
    await openGallery(page);
    await page.focus("#callouts .vek-callout--success .vek-callout__close");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => (document.querySelector("#callouts .vek-callout--success") as HTMLElement).hidden);
    assert.equal(await page.evaluate(() => !!document.activeElement?.closest(".vek-callout--warning")), true);
    assert.deepEqual(await galleryLog(page, "callout-dismiss"), ["success"]);
    assert.deepEqual(problems, []);
  });

  test("reduced motion, chosen by the page or the desktop, animates nothing", async () => {
    const { page, problems } = shared;
    const animationsWhileOpening = async () => {
      await page.click("#open-dialog");
      await page.evaluate(() => {
        const store = (window as any).__gallery.store;
        store.publish({ id: `n${Math.random()}`, title: "Hello", kind: "operation" });
        store.publish({ id: `c${Math.random()}`, title: "Counting down", kind: "info" });
      });
      await page.evaluate(() => (window as any).__gallery.panel.show({}));
      const count = await page.evaluate(() => document.getAnimations().filter((a) => a.playState === "running").length);
      await page.keyboard.press("Escape");
      return count;
    };
    await page.emulateMedia({ reducedMotion: "no-preference" });
    await openGallery(page, { storage: { "qvr.motion": "full" } });
    assert.ok((await animationsWhileOpening()) > 0, "full motion animates");
    await openGallery(page, { storage: { "qvr.motion": "reduced" } });
    assert.equal(await animationsWhileOpening(), 0);
    await page.emulateMedia({ reducedMotion: "reduce" });
    await openGallery(page, {});
    assert.equal(await animationsWhileOpening(), 0);
    await page.emulateMedia({ reducedMotion: "no-preference" });
    assert.deepEqual(problems, []);
  });

  test("window frame: drag threshold, double click, restore icon, a failed close", async () => {
    const { page, problems } = shared;
    await openGallery(page);
    const calls = () => page.evaluate(() => (window as any).__gallery.windowCalls.splice(0));
    const title = await page.locator(".vek-titlebar__title").boundingBox();
    const x = title!.x + 5;
    const y = title!.y + 5;
    await calls();
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 2, y);
    await page.mouse.up();
    assert.deepEqual(await calls(), []);
    await page.mouse.down();
    await page.mouse.move(x + 3, y);
    await page.mouse.move(x + 10, y);
    await page.mouse.up();
    assert.deepEqual(await calls(), ["start_dragging"]);
    await page.dblclick(".vek-titlebar__spacer");
    assert.deepEqual(await calls(), ["toggle_maximize"]);
    await page.dblclick(".vek-window-button--close", { delay: 0 });
    const afterDouble = await calls();
    assert.ok(!afterDouble.includes("toggle_maximize"), "a double click on a window button does not maximise");
    assert.equal(await page.getAttribute(".vek-window-button[data-maximized]", "aria-label"), "Восстановить");
    await page.evaluate(() => (window as any).__gallery.setMaximized(false));
    await page.waitForFunction(() => !document.querySelector(".vek-window-button[data-maximized]"));

    await page.evaluate(() => (window as any).__gallery.setFailClose(true));
    await page.click(".vek-window-button--close");
    await page.waitForTimeout(100);
    assert.deepEqual(await calls(), [], "a failed flush keeps the window open");
    assert.deepEqual(problems.filter((p) => !p.includes("команда окна не выполнилась")), []);
    assert.equal(problems.length, 1);
  });

  test("shortcut guard and the native context menu", async () => {
    const { page, problems } = shared;
    await openGallery(page);
    await page.evaluate(() => {
      (window as any).__prevented = [];
      window.addEventListener("keydown", (e) => (window as any).__prevented.push(`${e.key}:${e.defaultPrevented}`));
      window.addEventListener("contextmenu", (e) => (window as any).__prevented.push(`menu:${e.defaultPrevented}`));
      document.querySelector("#password")!.addEventListener("keydown", (e) => {
        if ((e as KeyboardEvent).key === "f") e.stopPropagation();
      });
    });
    await page.focus("#busy-stop");
    for (const key of ["F5", "Control+F5", "Control+Shift+R", "Control+p", "Control+Alt+p", "Meta+F5", "Control+f"]) await page.keyboard.press(key);
    await page.focus("#password");
    await page.keyboard.press("Control+f");
    await page.click("#password", { button: "right" });
    await page.click("#busy-stop", { button: "right" });
    const log = await page.evaluate(() => (window as any).__prevented.filter((e: string) => !/^(Control|Shift|Alt|Meta):/.test(e)));
    assert.deepEqual(log, ["F5:true", "F5:true", "R:true", "p:true", "p:false", "F5:false", "f:true", "menu:false", "menu:true"]);
    assert.deepEqual(problems, []);
  });

  test("notice cards: hover pauses, closing moves the focus, repeat badge, progress and a failed open", async () => {
    const { page, problems } = shared;
    await openGallery(page, { lang: "en" });
    await page.evaluate(() => {
      const s = (window as any).__gallery.store;
      s.publish({ id: "a", title: "First", kind: "info", duration: 60000 });
      s.publish({ id: "b", title: "Second", body: "<b>not bold</b>", kind: "info", duration: 60000, actionable: true });
      s.publish({ id: "c", title: "Third", kind: "operation" });
      s.update("c", { progress: 40 });
    });
    assert.equal(await page.evaluate(() => document.querySelector('[data-id="b"] .vds-notice-body')?.innerHTML), "&lt;b&gt;not bold&lt;/b&gt;");
    assert.equal(await page.getAttribute('[data-id="c"] [role="progressbar"]', "aria-valuenow"), "40");

    await page.hover('[data-id="a"] .vds-notice-title');
    await page.waitForTimeout(300);
    const frozen = await page.evaluate(() => (window as any).__gallery.store.getCountdown("a"));
    assert.equal(frozen.running, false);
    await page.mouse.move(5, 400);
    assert.equal(await page.evaluate(() => (window as any).__gallery.store.getCountdown("a").running), true);

    // a failed open shows the error and leaves the card ready again
    await page.evaluate(() => (window as any).__gallery.setOpenAction("fail"));
    await page.click('[data-id="b"] .vds-notice-actions button');
    await page.waitForSelector('[data-id="b"] .vds-notice-error');
    assert.equal(await page.getAttribute('[data-id="b"] .vds-notice-actions button', "aria-busy"), null);
    await page.mouse.move(5, 400);
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    assert.equal(await page.evaluate(() => (window as any).__gallery.store.getCountdown("b").running), true, "unpaused after the attempt");

    await page.focus('[data-id="b"] .vds-notice-close');
    await page.keyboard.press("Enter");
    assert.equal(await page.evaluate(() => document.activeElement?.closest(".vds-notice")?.getAttribute("data-id")), "c");

    await page.evaluate(() => {
      const s = (window as any).__gallery.store;
      s.recordOccurrence({ id: "g", title: "Grouped", kind: "warning" }, Date.UTC(2026, 0, 1, 9, 5));
      s.recordOccurrence({ id: "g", title: "Grouped", kind: "warning" }, Date.UTC(2026, 0, 1, 9, 7));
      s.recordOccurrence({ id: "g", title: "Grouped", kind: "warning" }, Date.UTC(2026, 0, 1, 9, 9));
    });
    const badge = await page.evaluate(() => {
      const at = new Date(Date.UTC(2026, 0, 1, 9, 9));
      const hhmm = `${String(at.getHours()).padStart(2, "0")}:${String(at.getMinutes()).padStart(2, "0")}`;
      return [document.querySelector('[data-id="g"] .vds-notice-repeat')?.textContent, `×3 · ${hhmm}`, document.querySelector('[data-id="g"] time')?.getAttribute("datetime")];
    });
    assert.equal(badge[0], badge[1]);
    assert.equal(badge[2], "2026-01-01T09:09:00.000Z");
    assert.equal(await page.evaluate(() => document.querySelector('[data-id="a"] .vds-notice-repeat')), null, "no badge without repeats");
    assert.deepEqual(problems, []);
  });

  test("a notice card enters whole: its shadow is not cut off, nothing scrolls, the page beside it takes clicks", async () => {
    const { page, problems } = shared;
    for (const lang of ["ru", "en"] as const) {
      await openGallery(page, { lang });
      await page.evaluate(() => (window as any).__gallery.store.publish({ id: "w", title: "Whole", body: "A card and its shadow", kind: "success", duration: 60000 }));
      await page.waitForSelector('.vds-notice[data-id="w"]');
      const look = await page.evaluate(() => {
        const card = document.querySelector<HTMLElement>('.vds-notice[data-id="w"]')!;
        const stack = card.closest<HTMLElement>(".vds-notices")!;
        const animations = card.getAnimations();
        // the entry's first frame, moved down and scaled
        for (const a of animations) {
          a.pause();
          a.currentTime = 0;
        }
        const scrollsEntering = stack.scrollHeight > stack.clientHeight || stack.scrollWidth > stack.clientWidth;
        for (const a of animations) a.finish();
        const c = card.getBoundingClientRect();
        const s = stack.getBoundingClientRect();
        // where the shadow has ink, within the window
        const [x, y, blur, spread] = (/(-?[\d.]+)px (-?[\d.]+)px ([\d.]+)px (-?[\d.]+)px/.exec(getComputedStyle(card).boxShadow) ?? []).slice(1).map(Number) as number[];
        const reach = blur! + spread!;
        const ink = {
          left: Math.max(0, c.left + x! - reach),
          top: Math.max(0, c.top + y! - reach),
          right: Math.min(innerWidth, c.right + x! + reach),
          bottom: Math.min(innerHeight, c.bottom + y! + reach),
        };
        const beside = document.elementFromPoint(c.left - 16, c.top + c.height / 2);
        return {
          animated: animations.length > 0,
          scrollsEntering,
          shadowWhole: s.left <= ink.left && s.top <= ink.top && s.right >= ink.right && s.bottom >= ink.bottom,
          cardPlace: [innerWidth - c.right, innerHeight - c.bottom, c.width].map(Math.round),
          besideIsPage: beside !== null && !beside.closest(".vds-notices"),
        };
      });
      assert.deepEqual(look, { animated: true, scrollsEntering: false, shadowWhole: true, cardPlace: [16, 16, 420], besideIsPage: true }, lang);
      if (process.env.QV_SHOTS_DIR) await page.screenshot({ path: `${process.env.QV_SHOTS_DIR}/notice-card-${lang}.png` });
    }
    assert.deepEqual(problems, []);
  });

  test("a hidden page freezes every card's countdown", async () => {
    const { page, problems } = shared;
    await openGallery(page);
    await page.evaluate(() => (window as any).__gallery.store.publish({ id: "h", title: "Hidden", kind: "info" }));
    const running = () => page.evaluate(() => (window as any).__gallery.store.getCountdown("h").running);
    assert.equal(await running(), true);
    await setPageHidden(page, true);
    assert.equal(await running(), false);
    await setPageHidden(page, false);
    assert.equal(await running(), true);
    assert.deepEqual(problems, []);
  });

  test("tooltips: a pressed control's tooltip comes back once the pointer is elsewhere, also when its leave went unreported", async () => {
    const { page, problems } = shared;
    await openGallery(page, { lang: "en" });
    await page.mouse.move(5, 5);
    // The pointer's events as WebKit sends them when the node under the
    // pointer was replaced (a button's icon swapped on click) or the control
    // moved away from under it: no pointerout for the control.
    const cases: Array<[string, "svg" | "section", boolean]> = [
      ["still on the pressed control", "svg", false],
      ["elsewhere in between", "section", true],
    ];
    for (const [name, between, shown] of cases) {
      await page.evaluate((via) => {
        const b = document.getElementById("icon-button")!;
        const elsewhere = via === "svg" ? b.querySelector("svg")! : document.querySelector("[data-section=fields]")!;
        const events: Array<[Element, string]> = [
          [b, "pointerover"],
          [b, "pointerdown"],
          [elsewhere, "pointerover"],
          [b, "pointerover"],
        ];
        for (const [el, type] of events) el.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerType: "mouse" }));
      }, between);
      await page.waitForTimeout(800);
      assert.equal(await page.evaluate(() => document.querySelector(".vek-tooltip:popover-open")?.textContent ?? null), shown ? "Settings" : null, name);
      await page.keyboard.press("Escape");
    }
    assert.deepEqual(problems, []);
  });

  test("tooltips: delay, no delay right after one, flipped above near the bottom", async () => {
    const { page, problems } = shared;
    await openGallery(page, { lang: "en" });
    await page.mouse.move(600, 400);
    await page.hover("#icon-button");
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => document.querySelector(".vek-tooltip:popover-open")), null);
    await page.waitForSelector(".vek-tooltip:popover-open", { timeout: 2000 });
    assert.equal(await page.textContent(".vek-tooltip"), "Settings");
    await page.hover(".vek-window-button--close");
    await page.waitForTimeout(50);
    assert.equal(await page.textContent(".vek-tooltip:popover-open"), "Close", "the next one shows without delay");
    await page.keyboard.press("Escape");
    assert.equal(await page.evaluate(() => document.querySelector(".vek-tooltip:popover-open")), null);

    // a control at the bottom edge gets its tooltip above
    await page.evaluate(() => {
      const b = document.getElementById("icon-button")!;
      b.style.setProperty("position", "fixed");
      b.style.setProperty("bottom", "0");
      b.style.setProperty("left", "50%");
    });
    await page.mouse.move(5, 5);
    await page.waitForTimeout(600);
    await page.hover("#icon-button");
    await page.waitForSelector(".vek-tooltip:popover-open", { timeout: 2000 });
    const [tip, anchor] = await page.evaluate(() => [document.querySelector(".vek-tooltip")!.getBoundingClientRect().bottom, document.getElementById("icon-button")!.getBoundingClientRect().top]);
    assert.ok(tip! <= anchor!, `tooltip bottom ${tip} above anchor top ${anchor}`);
    assert.deepEqual(problems, []);
  });
});
