// Screenshots of the brand gallery in every palette and theme, and of the tray
// panel's three views in both languages:
//   QV_ASSET_SERVER=../build/tests/gallery-asset-server node --import tsx tools/galleryShots.ts <folder>
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { launchChromium, startAssetServer } from "../tests/browser/harness.ts";

const out = process.argv[2];
if (!out) throw new Error("usage: galleryShots.ts <folder>");
mkdirSync(out, { recursive: true });

const { origin, server } = await startAssetServer();
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  const open = async (lang: string, brand: string, theme: string) => {
    await page.goto(`${origin}/index.html`);
    await page.evaluate(([b, t]) => {
      localStorage.clear();
      localStorage.setItem("qvr.brand", b!);
      localStorage.setItem("qvr.theme", t!);
      localStorage.setItem("qvr.motion", "reduced");
    }, [brand, theme]);
    await page.goto(`${origin}/index.html?lang=${lang}`, { waitUntil: "load" });
    await page.evaluate(() => document.fonts.ready);
  };
  const notices = (p: Page) =>
    p.evaluate(() => {
      const s = (window as any).__gallery.store;
      s.publish({ id: "ok", title: "Сервер добавлен", body: "home-lab готов к работе.", kind: "success", duration: 600000, actionable: true });
      s.publish({ id: "op", title: "Установка агента", kind: "operation" });
      s.update("op", { progress: 40 });
      s.recordOccurrence({ id: "warn", title: "Нет связи с vps.example", kind: "warning" }, Date.UTC(2026, 0, 1, 9, 5));
      s.recordOccurrence({ id: "warn", title: "Нет связи с vps.example", kind: "warning" }, Date.UTC(2026, 0, 1, 9, 9));
    });
  for (const brand of ["toffee", "cocoa", "forest"])
    for (const theme of ["light", "dark"]) {
      await open("ru", brand, theme);
      await notices(page);
      await page.screenshot({ path: join(out, `gallery-${brand}-${theme}.png`), fullPage: true });
    }
  for (const lang of ["ru", "en"])
    for (const theme of ["light", "dark"]) {
      await open(lang, "toffee", theme);
      const panel = page.locator("#tray-panel");
      await page.evaluate(() => {
        document.getElementById("root")!.hidden = true;
        (window as any).__gallery.panel.show({ keyboard: true });
      });
      await page.keyboard.press("ArrowDown");
      await panel.screenshot({ path: join(out, `tray-${lang}-${theme}-menu.png`) });
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowRight");
      await panel.screenshot({ path: join(out, `tray-${lang}-${theme}-submenu.png`) });
      await page.keyboard.press("Escape");
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      await panel.screenshot({ path: join(out, `tray-${lang}-${theme}-confirm.png`) });
    }
  // the dialog and an open menu, once per language
  for (const lang of ["ru", "en"]) {
    await open(lang, "toffee", "light");
    await page.focus(".vek-row:first-child .vek-menu__trigger");
    await page.keyboard.press("Enter");
    await page.screenshot({ path: join(out, `menu-${lang}.png`) });
    await page.keyboard.press("End");
    await page.keyboard.press("Enter");
    await page.waitForSelector("dialog.vek-dialog[open]");
    await page.screenshot({ path: join(out, `dialog-${lang}.png`) });
  }
} finally {
  await browser.close();
  server.stdin?.end();
  server.kill();
}
