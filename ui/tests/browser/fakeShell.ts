// A stand-in for the shell's page API in a browser test: every command call is
// recorded with its arguments and answered from a table the test fills; events
// are sent to the page's listeners by the test.
import type { Page } from "playwright-core";

export interface ShellCall {
  cmd: string;
  args: Record<string, unknown>;
}

// Answers by command: a value, or {reject: value}. A command without an entry
// answers null; an entry {hold: true} never settles.
export type ShellAnswers = Record<string, unknown>;

const fakeShellSource = String.raw`function (initial, windowLabel) {
  const shell = { calls: [], answers: initial, listeners: {}, windowCalls: [] };
  window.__shell = shell;
  function answer(cmd) {
    const entry = shell.answers[cmd];
    let next = entry;
    if (entry && Array.isArray(entry.sequence)) next = entry.sequence.length > 1 ? entry.sequence.shift() : entry.sequence[0];
    if (next && typeof next === "object" && "hold" in next) return new Promise(function () {});
    if (next && typeof next === "object" && "reject" in next) return Promise.reject(next.reject);
    return Promise.resolve(next === undefined ? null : next);
  }
  shell.emit = function (name, payload) {
    for (const handler of shell.listeners[name] || []) handler({ event: name, id: 1, payload: payload });
  };
  function windowCommand(name) {
    return function () {
      shell.windowCalls.push(name);
      return Promise.resolve(name === "isMaximized" ? false : null);
    };
  }
  function Channel(onmessage) {
    this.onmessage = onmessage || function () {};
  }
  window.__QUORVEL__ = {
    invoke: function (cmd, args) {
      shell.calls.push({ cmd: cmd, args: JSON.parse(JSON.stringify(args || {})) });
      return answer(cmd);
    },
    Channel: Channel,
    event: {
      listen: function (name, handler) {
        (shell.listeners[name] = shell.listeners[name] || []).push(handler);
        return Promise.resolve(function () {
          shell.listeners[name] = shell.listeners[name].filter(function (h) { return h !== handler; });
          return Promise.resolve();
        });
      },
    },
    window: {
      label: windowLabel,
      show: windowCommand("show"),
      close: windowCommand("close"),
      minimize: windowCommand("minimize"),
      toggleMaximize: windowCommand("toggleMaximize"),
      isMaximized: windowCommand("isMaximized"),
      startDragging: windowCommand("startDragging"),
    },
  };
}`;

export async function installFakeShell(page: Page, answers: ShellAnswers = {}, label = "main"): Promise<void> {
  // A text, not a function: the test's compiler would add helpers the page lacks.
  await page.addInitScript(`(${fakeShellSource})(${JSON.stringify(answers)}, ${JSON.stringify(label)});`);
}

export const shellCalls = (page: Page, prefix = ""): Promise<ShellCall[]> =>
  page.evaluate((p) => (window as any).__shell.calls.filter((c: ShellCall) => c.cmd.startsWith(p)), prefix);

export const clearShellCalls = (page: Page) => page.evaluate(() => ((window as any).__shell.calls.length = 0));

export const emitToPage = (page: Page, name: string, payload: unknown) =>
  page.evaluate(([n, p]) => (window as any).__shell.emit(n, p), [name, payload] as const);

export const setShellAnswer = (page: Page, cmd: string, value: unknown) =>
  page.evaluate(([c, v]) => ((window as any).__shell.answers[c as string] = v), [cmd, value] as const);
