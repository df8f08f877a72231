// Headless Chromium over an asset server: the real compiled asset table,
// served under the pages' content security policy.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { createInterface } from "node:readline";
import { after, before } from "node:test";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";

export interface WatchedPage {
  page: Page;
  problems: string[];
}

export async function startAssetServer(): Promise<{ origin: string; server: ChildProcess }> {
  const binary = process.env.QV_ASSET_SERVER;
  assert.ok(binary, "QV_ASSET_SERVER names the asset-server binary");
  const server = spawn(binary, [], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: server.stdout! });
  const port = await Promise.race([
    new Promise<string>((resolve) => lines.once("line", resolve)),
    new Promise<never>((_, reject) => setTimeout(() => reject(new Error("asset-server did not start")), 5000)),
  ]);
  return { origin: `http://127.0.0.1:${port}`, server };
}

// launch() gives the browser a fresh profile of its own. Headless, Playwright
// hides scrollbars unless asked to leave them, as a desktop shows them.
export function launchChromium(options: { scrollbars?: boolean } = {}): Promise<Browser> {
  return chromium.launch({
    ignoreDefaultArgs: options.scrollbars ? ["--hide-scrollbars"] : undefined,
    executablePath: "/usr/bin/chromium",
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--no-first-run",
    ],
    timeout: 20000,
  });
}

// Console errors, uncaught errors, failed loads and policy violations, collected per page.
export async function watchedPage(context: BrowserContext): Promise<WatchedPage> {
  const page = await context.newPage();
  const problems: string[] = [];
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`error: ${e.message}`));
  page.on("response", (r) => {
    if (r.status() >= 400) problems.push(`${r.status()} ${r.url()}`);
  });
  await page.exposeFunction("__reportViolation", (text: string) => problems.push(`policy: ${text}`));
  await page.addInitScript(() => {
    document.addEventListener("securitypolicyviolation", (e) =>
      (window as unknown as { __reportViolation(t: string): void }).__reportViolation(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  return { page, problems };
}

// The page hidden or shown again, as a browser reports a window hidden or shown.
export const setPageHidden = (page: Page, hidden: boolean) =>
  page.evaluate((h) => {
    Object.defineProperty(document, "hidden", { configurable: true, value: h });
    document.dispatchEvent(new Event("visibilitychange"));
  }, hidden);

// The asset server and one browser for the tests of a file, started before
// them and stopped after them.
export function sharedBrowser(): { origin(): string; browser(): Browser } {
  let server: ChildProcess | undefined;
  let origin = "";
  let browser: Browser | undefined;
  before(async () => {
    ({ origin, server } = await startAssetServer());
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    server?.stdin?.end();
    server?.kill();
  });
  return { origin: () => origin, browser: () => browser! };
}
