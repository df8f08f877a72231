// The one stand-in for the shell in the browser tests: the real page-API
// script from the shell's source, over a fake native message handler that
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

// An answer: a value, {reject: error}, {hold: true} (settled later with
// __fake.release(cmd, answer)), or {sequence: [answers…]} (each in turn, then
// the last one again). A command without an answer is not found.
export type Answer = unknown;
export type Answers = Record<string, Answer>;

export interface FakeSetup {
  answers?: Answers;
  // Local storage, set once per browser tab before the first load.
  storage?: Record<string, string>;
  // The window's label the page sees ("main" unless given).
  label?: string;
}

const defaults: Answers = {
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
  notifications_exit_held: null,
  notifications_exit_ready: null,
  // the tray panel's and the cards page's reports
  tray_menu: null,
  tray_select: null,
  tray_panel_hide: null,
  tray_panel_resize: null,
  "plugin:vds-notifications|notification_cards_snapshot": { revision: 0, items: [] },
  "plugin:vds-notifications|notification_cards_present": null,
  "plugin:vds-notifications|notification_cards_dismiss": null,
  "plugin:vds-notifications|notification_cards_open": null,
};

// Installs the fake and the page API into every load of the page.
export async function withFakeNative(page: Page, setup: FakeSetup = {}): Promise<void> {
  const install = readFileSync(resolve(here, "fakeNative.page.js"), "utf8").trim();
  const options = { answers: { ...defaults, ...setup.answers }, storage: setup.storage ?? null };
  await page.addInitScript({ content: `${install}(${JSON.stringify(options)});` });
  await page.addInitScript({ content: pageApiScript(setup.label) });
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

type FakeWindow = {
  __fake: {
    calls: Array<[string, Record<string, unknown>]>;
    answers: Answers;
    listeners: Map<string, Set<number>>;
    emit(event: string, payload: unknown): boolean;
  };
};

export const calls = (page: Page) => page.evaluate(() => (window as unknown as FakeWindow).__fake.calls);
export const names = async (page: Page) => (await calls(page)).map(([c]) => c);

// The calls of commands whose names start with `prefix`, the page's event
// subscriptions left out unless asked for.
export const callsOf = (page: Page, prefix = ""): Promise<Call[]> =>
  page.evaluate(
    (p) =>
      (window as unknown as FakeWindow).__fake.calls
        .filter(([cmd]) => cmd.startsWith(p) && (p.startsWith("plugin:event|") || !cmd.startsWith("plugin:event|")))
        .map(([cmd, args]) => ({ cmd, args })),
    prefix,
  );

export const clearCalls = (page: Page) => page.evaluate(() => ((window as unknown as FakeWindow).__fake.calls.length = 0));

// Sends a shell event to the page once it listens for it.
export async function emit(page: Page, name: string, payload: unknown): Promise<void> {
  await page.waitForFunction((n) => (window as unknown as FakeWindow).__fake.listeners.has(n), name, { timeout: 5000 });
  await page.evaluate(([n, p]) => (window as unknown as FakeWindow).__fake.emit(n as string, p), [name, payload] as const);
}

export const setAnswer = (page: Page, cmd: string, answer: Answer) =>
  page.evaluate(([c, a]) => ((window as unknown as FakeWindow).__fake.answers[c as string] = a), [cmd, answer] as const);
