// A fake of the native side of the bridge for the main page in Chromium: the
// real page-API script from the shell's source, over a message handler that
// answers from a table the test sets. Calls, channels and listeners are
// recorded in window.__fake.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));

// The injected script exactly as the shell builds it, with a key and label.
export function pageApiScript(label = "main"): string {
  const source = readFileSync(resolve(here, "../../../src/shell/bridge_script.cpp"), "utf8");
  const script = /R"JS\(([\s\S]*?)\)JS"/.exec(source)?.[1];
  if (!script) throw new Error("bridge_script.cpp holds no page-API script");
  return script.replace("@KEY@", JSON.stringify("test-key")).replace("@LABEL@", JSON.stringify(label));
}

// An answer: a value, {reject: error}, or {hold: true} (settled later with
// __fake.release(cmd, answer)).
export type Answer = unknown;

export interface FakeSetup {
  answers?: Record<string, Answer>;
  storage?: Record<string, string>;
}

const defaults: Record<string, Answer> = {
  get_appearance: null,
  save_appearance: null,
  tray_launch: { minimized: false, trayAvailable: true },
  app_start_hidden: null,
  tray_set_menu: null,
  tray_quit: null,
  agent_latest_version: "1.0.0",
  app_update_check: null,
  server_active: null,
  servers_list: [],
  server_leave: null,
  "plugin:window|show": null,
  "plugin:window|set_theme": null,
  "plugin:window|is_maximized": false,
  "plugin:autostart|is_enabled": false,
  "plugin:autostart|enable": null,
  "plugin:autostart|disable": null,
  "plugin:vds-notifications|load": { revision: 0, document: { version: 1, dnd: false, history: [] } },
  notifications_exit_arm: null,
};

// Installs the fake and the page API into every load of the page.
export async function withFakeNative(page: Page, setup: FakeSetup = {}): Promise<void> {
  const install = readFileSync(resolve(here, "fakeNative.page.js"), "utf8").trim();
  const options = { answers: { ...defaults, ...setup.answers }, storage: setup.storage ?? null };
  await page.addInitScript({ content: `${install}(${JSON.stringify(options)});` });
  await page.addInitScript({ content: pageApiScript() });
}

export const calls = (page: Page) => page.evaluate(() => (window as unknown as { __fake: { calls: Array<[string, unknown]> } }).__fake.calls);
export const names = async (page: Page) => (await calls(page)).map(([c]) => c);
