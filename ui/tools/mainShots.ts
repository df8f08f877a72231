// Screenshots of the main page's screens around installed servers, in both
// languages and in a light and a dark palette, against the fake native side:
//   QV_ASSET_SERVER=../build/tests/asset-server node --import tsx tools/mainShots.ts <folder>
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { launchChromium, startAssetServer } from "../tests/browser/harness.ts";
import { withFakeNative, type FakeSetup } from "../tests/browser/fakeNative.ts";

const out = process.argv[2];
if (!out) throw new Error("usage: mainShots.ts <folder>");
mkdirSync(out, { recursive: true });

const servers = [
  { id: "cloud.example.org:22:root", target: { host: "cloud.example.org", port: 22, user: "root" }, installedAt: 1758000000, agentVersion: "1.0.0" },
  { id: "home.example.net:2222:admin", target: { host: "home.example.net", port: 2222, user: "admin" }, installedAt: 1757000000, agentVersion: "0.9.1" },
];
const offer = { current: "0.4.3", latest: "9.9.9", notesUrl: "", downloadUrl: "", installsItself: true };

interface Shot {
  name: string;
  setup: FakeSetup;
  act?: (page: Page) => Promise<void>;
}

const fake = (page: Page, body: string) => page.evaluate(`(() => { const f = window.__fake; ${body} })()`);

const shots: Shot[] = [
  { name: "welcome-empty", setup: {} },
  { name: "welcome-servers", setup: { answers: { servers_list: servers, "plugin:autostart|is_enabled": true } } },
  {
    name: "server-error",
    setup: { answers: { servers_list: servers, server_open: { reject: { code: "SERVER_AGENT_SILENT", message: "агент не ответил за 10 с" } } } },
    act: async (p) => {
      await p.click("[data-server-list] .vek-row__main");
      await p.waitForSelector("[data-server-list] [role=alert]");
      await p.click("[data-server-list] [role=alert] summary");
    },
  },
  {
    name: "server-menu",
    setup: { answers: { servers_list: servers } },
    act: async (p) => {
      await p.locator("[data-server-list] .vek-row__actions button").nth(1).click();
      await p.waitForSelector("[role=menuitem]");
    },
  },
  {
    name: "forget-dialog",
    setup: { answers: { servers_list: servers } },
    act: async (p) => {
      await p.locator("[data-server-list] .vek-row__actions button").first().click();
      await p.locator("[role=menuitem]").last().click();
      await p.waitForSelector("dialog[open]");
    },
  },
  {
    name: "server-list-screen",
    setup: { answers: { servers_list: servers } },
    act: async (p) => {
      await p.waitForFunction(() => (window as any).__fake.listeners.has("server-left"));
      await fake(p, "return f.emit('server-left', null)");
      await p.waitForSelector("[data-screen=server-list] [data-server-list]");
    },
  },
  { name: "opening", setup: { answers: { server_active: "cloud.example.org:22:root", server_open: { hold: true } } }, act: async (p) => void (await p.waitForSelector("[data-screen=opening]")) },
  {
    name: "update-checking",
    setup: { answers: {} },
    act: async (p) => {
      await p.waitForFunction(() => (window as any).__fake.names().includes("server_active"));
      await fake(p, "f.answers.app_update_check = {hold: true}; return f.emit('vek-tray-check-updates', null)");
      await p.waitForSelector("[data-state=checking]");
    },
  },
  {
    name: "update-uptodate",
    setup: {},
    act: async (p) => {
      await p.waitForFunction(() => (window as any).__fake.names().includes("server_active"));
      await fake(p, "return f.emit('vek-tray-check-updates', null)");
      await p.waitForSelector("[data-state=upToDate]");
    },
  },
  {
    name: "update-failed",
    setup: {},
    act: async (p) => {
      await p.waitForFunction(() => (window as any).__fake.names().includes("server_active"));
      await fake(p, "f.answers.app_update_check = {reject: {code: 'APP_UPDATE_UNREACHABLE', message: 'curl: could not resolve host'}}; return f.emit('vek-tray-check-updates', null)");
      await p.waitForSelector("[data-state=failed]");
    },
  },
  { name: "update-dock", setup: { answers: { app_update_check: offer, servers_list: servers } }, act: async (p) => void (await p.waitForSelector(".vek-update-dock")) },
];

const { origin, server } = await startAssetServer();
const browser = await launchChromium();
try {
  for (const lang of ["ru", "en"] as const)
    for (const [brand, theme] of [["toffee", "light"], ["cocoa", "dark"]] as const)
      for (const shot of shots) {
        const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, reducedMotion: "reduce" });
        const page = await context.newPage();
        await withFakeNative(page, { ...shot.setup, storage: { "qvr.language": lang, "qvr.brand": brand, "qvr.theme": theme } });
        await page.goto(`${origin}/index.html`);
        await page.waitForSelector("[data-screen]");
        await page.evaluate(() => document.fonts.ready);
        if (shot.setup.answers?.servers_list && !shot.name.startsWith("server-list-screen")) await page.waitForSelector("[data-server-list] .vek-row");
        await shot.act?.(page);
        await page.waitForTimeout(250);
        await page.screenshot({ path: join(out, `${shot.name}-${lang}-${brand}-${theme}.png`) });
        await context.close();
      }
} finally {
  await browser.close();
  server.kill();
}
