import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { normaliseError } from "../main/errors/normalise.ts";
import type { NativeClient } from "../main/native/client.ts";
import type { InstallEvent, StoredAppearance } from "../main/native/types.ts";
import { createNativeService } from "../main/service/nativeService.ts";
import { orderedDelivery } from "../main/service/orderedChannel.ts";
import { createPreviewService } from "../main/service/previewService.ts";

// A stand-in for the shell's page API only: records calls, answers or
// rejects as told, and keeps the channels it was given.
function fakeClient(answer: (cmd: string, args: Record<string, unknown>) => unknown = () => null) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const channels: Array<(m: unknown) => void> = [];
  const listeners = new Map<string, (payload: unknown) => void>();
  let unlistened = 0;
  const client: NativeClient = {
    invoke: async <T>(cmd: string, args: Record<string, unknown> = {}) => {
      calls.push([cmd, args]);
      return (await answer(cmd, args)) as T;
    },
    channel: (onmessage) => {
      channels.push(onmessage);
      return { onmessage, toJSON: () => ({ $channel: channels.length }) } as never;
    },
    listen: async (name, handler) => {
      listeners.set(name, handler);
      return () => {
        unlistened++;
        listeners.delete(name);
      };
    },
    window: {} as NativeClient["window"],
  };
  return { client, calls, channels, listeners, unlistened: () => unlistened };
}

const appearance: StoredAppearance = { style: "glass", brand: "forest", theme: "dark", motion: "system", language: "en" };
const target = { host: "h.example", port: 22, user: "root" };

describe("failures as shown errors", () => {
  test("a text code is kept, everything else becomes UNKNOWN with its words", () => {
    const cases: Array<[string, unknown, { code: string; message: string }]> = [
      ["a command error", { code: "SSH_TIMEOUT", message: "сервер не ответил вовремя" }, { code: "SSH_TIMEOUT", message: "сервер не ответил вовремя" }],
      ["a code without message", { code: "SERVERS_IO" }, { code: "SERVERS_IO", message: "" }],
      ["a message that is no text", { code: "X", message: 42 }, { code: "X", message: "42" }],
      ["a plain text from the shell", "Command x not allowed by ACL", { code: "UNKNOWN", message: "Command x not allowed by ACL" }],
      ["an error without a code", new Error("Offline"), { code: "UNKNOWN", message: "Offline" }],
      ["a numeric code", { code: 7, message: "seven" }, { code: "UNKNOWN", message: "seven" }],
      ["null", null, { code: "UNKNOWN", message: "null" }],
    ];
    for (const [name, failure, shown] of cases) assert.deepEqual(normaliseError(failure), shown, name);
  });
});

describe("install channel order", () => {
  const events: InstallEvent[] = [
    { kind: "stepStarted", stepId: "upload" },
    { kind: "log", line: "a" },
    { kind: "stepFinished", stepId: "upload" },
    { kind: "completed" },
  ];

  test("indexed messages are handed on in the order sent, whatever order they arrive in", () => {
    for (const arrival of [[3, 2, 1, 0], [1, 0, 3, 2], [0, 2, 1, 3], [2, 0, 3, 1]]) {
      const got: InstallEvent[] = [];
      const deliver = orderedDelivery<InstallEvent>((e) => got.push(e));
      for (const i of arrival) deliver({ index: i, message: events[i] });
      assert.deepEqual(got, events, `arrival ${arrival}`);
    }
  });

  test("a repeated index is dropped; bare messages pass as they come; a throwing handler stops nothing", () => {
    const got: unknown[] = [];
    const deliver = orderedDelivery<unknown>((e) => {
      got.push(e);
      if (got.length === 1) throw new Error("handler failed");
    });
    const quiet = console.error;
    console.error = () => undefined;
    try {
      deliver({ index: 0, message: "a" });
      deliver({ index: 0, message: "again" });
      deliver({ index: 1, message: "b" });
      deliver({ kind: "log", line: "bare" });
    } finally {
      console.error = quiet;
    }
    assert.deepEqual(got, ["a", "b", { kind: "log", line: "bare" }]);
  });

  test("installAgent passes a channel whose messages reach the handler in order", async () => {
    const fake = fakeClient((cmd) => (cmd === "ssh_install_agent" ? { id: "h:22:root" } : null));
    const got: InstallEvent[] = [];
    const done = createNativeService(fake.client).installAgent("ssh-1", appearance, "secret-password", (e) => got.push(e));
    const [cmd, args] = fake.calls[0]!;
    assert.equal(cmd, "ssh_install_agent");
    assert.deepEqual(Object.keys(args), ["sessionId", "appearance", "serverPassword", "onEvent"]);
    assert.equal(args.sessionId, "ssh-1");
    assert.deepEqual(JSON.parse(JSON.stringify(args.onEvent)), { $channel: 1 });
    for (const i of [2, 0, 1, 3]) fake.channels[0]!({ index: i, message: events[i] });
    assert.deepEqual(await done, { id: "h:22:root" });
    assert.deepEqual(got, events);
  });
});

describe("native server setup service", () => {
  test("each operation calls its command with camelCase arguments", async () => {
    const fake = fakeClient();
    const s = createNativeService(fake.client);
    const key = { algorithm: "ssh-ed25519", fingerprint: "SHA256:x" };
    const auth = { method: "key" as const, path: "/k", passphrase: null };
    await s.probeHost(target);
    await s.trustHost(target, key);
    await s.connect(target, auth);
    await s.runPreflight("ssh-1");
    await s.recoverAccess("ssh-1", "pw");
    await s.listServers();
    await s.openServer("h:22:root", appearance);
    await s.latestAgentVersion();
    await s.activeServer();
    await s.appUpdate();
    await s.appUpdate(true);
    await s.dismissAppUpdate();
    await s.installAppUpdate("9.9.9");
    await s.leaveServer();
    await s.closeServer("a");
    await s.forgetServer("b");
    await s.updateAgent("c");
    await s.disconnect("ssh-2");
    await s.pickKeyFile();
    assert.deepEqual(fake.calls, [
      ["ssh_probe_host", { target }],
      ["ssh_trust_host", { target, hostKey: key }],
      ["ssh_connect", { target, auth }],
      ["ssh_run_preflight", { sessionId: "ssh-1" }],
      ["server_recover_access", { sessionId: "ssh-1", password: "pw" }],
      ["servers_list", {}],
      ["server_open", { serverId: "h:22:root", appearance }],
      ["agent_latest_version", {}],
      ["server_active", {}],
      ["app_update_check", { startup: false }],
      ["app_update_check", { startup: true }],
      ["app_update_later", {}],
      ["app_update_install", { requested: "9.9.9" }],
      ["server_leave", {}],
      ["server_close", { serverId: "a" }],
      ["server_forget", { serverId: "b" }],
      ["server_update_agent", { serverId: "c" }],
      ["ssh_disconnect", { sessionId: "ssh-2" }],
      ["plugin:dialog|open", { options: { multiple: false, directory: false } }],
    ]);
  });

  test("rejections are normalised, except the file dialog's", async () => {
    const fake = fakeClient((cmd) => {
      throw cmd === "servers_list" ? "plain words" : { code: "SERVER_NOT_FOUND", message: "нет" };
    });
    const s = createNativeService(fake.client);
    await assert.rejects(s.listServers(), (e) => (assert.deepEqual(e, { code: "UNKNOWN", message: "plain words" }), true));
    await assert.rejects(s.updateAgent("x"), (e) => (assert.deepEqual(e, { code: "SERVER_NOT_FOUND", message: "нет" }), true));
    await assert.rejects(s.pickKeyFile(), (e) => (assert.deepEqual(e, { code: "SERVER_NOT_FOUND", message: "нет" }), true));
  });

  test("the file dialog answers a path only when it gets a text", async () => {
    for (const [answer, path] of [["/home/u/.ssh/id_ed25519", "/home/u/.ssh/id_ed25519"], [null, null], [["/a"], null]] as const) {
      const s = createNativeService(fakeClient(() => answer).client);
      assert.equal(await s.pickKeyFile(), path);
    }
  });

  test("server-left reaches the handler until it is stopped, also when stopped before listening finished", async () => {
    const fake = fakeClient();
    const s = createNativeService(fake.client);
    let left = 0;
    const stop = s.onServerLeft(() => left++);
    await new Promise((r) => setImmediate(r));
    fake.listeners.get("server-left")!(null);
    stop();
    assert.equal(left, 1);
    assert.equal(fake.listeners.has("server-left"), false);

    const early = s.onServerLeft(() => left++);
    early();
    await new Promise((r) => setImmediate(r));
    assert.equal(fake.listeners.has("server-left"), false);
  });
});

describe("preview server setup service", () => {
  const preview = (query = "") => createPreviewService({ query: new URLSearchParams(query), phone: false, delayScale: 0 });

  test("fails only where its demo rules say", async () => {
    const s = preview();
    await assert.rejects(s.probeHost({ ...target, host: "0.1.2.3" }), { code: "SSH_UNREACHABLE", message: "connection refused" });
    await assert.rejects(s.connect(target, { method: "password", password: "bogus" }), { code: "SSH_AUTH_FAILED", message: "" });
    await assert.rejects(s.recoverAccess("mock-session", "elevenchars"), { code: "SERVER_PASSWORD_WRONG" });
    await assert.rejects(s.updateAgent("missing"), { code: "SERVER_NOT_FOUND", message: "" });
    await assert.rejects(preview("update=offline").appUpdate(false), (e) => normaliseError(e).code === "UNKNOWN" && normaliseError(e).message === "Offline");
  });

  test("a trusted host probes as known; an install reports six steps and joins the list", async () => {
    const s = preview("servers=demo");
    assert.equal((await s.probeHost(target)).status.kind, "new");
    await s.trustHost(target, { algorithm: "ssh-ed25519", fingerprint: "x" });
    const probe = await s.probeHost(target);
    assert.equal(probe.status.kind, "known");
    assert.match(probe.hostKey.fingerprint, /^SHA256:[A-Za-z0-9+/]{43}$/);
    const session = await s.connect(target, { method: "password", password: "pw" });
    const kinds: string[] = [];
    await s.installAgent(session, appearance, "server-password", (e) => kinds.push(e.kind));
    assert.equal(kinds.filter((k) => k === "stepFinished").length, 6);
    assert.equal(kinds.at(-1), "completed");
    assert.deepEqual((await s.listServers()).map((p) => p.agentVersion), ["0.4.3", "0.1.0", "0.1.0"]);
  });

  test("an offer after a dismissal is not made again at start", async () => {
    const s = preview("update=1");
    assert.equal((await s.appUpdate(true))?.latest, "9.9.9");
    await s.dismissAppUpdate();
    assert.equal(await s.appUpdate(true), null);
    assert.equal((await s.appUpdate(false))?.installsItself, true);
  });
});
