import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { describe, test } from "node:test";
import { NotificationStore } from "../brand/notifications/store.ts";
import { connectNativeNotifications, type ReportedCode } from "../main/notifications/connection.ts";
import { createPageNotifications, noticeErrorEvent, noticeOpenEvent } from "../main/notifications/pageNotifications.ts";
import { PluginModel, type PluginDocument } from "./pluginModel.ts";

const settle = () => new Promise((r) => setTimeout(r, 30));

// Every document a test sent to "save", for the contract check at the end.
const written: unknown[] = [];
function watch(model: PluginModel): PluginModel {
  const invoke = model.invoke;
  model.invoke = (cmd, args) => {
    if (cmd.endsWith("|save")) written.push(structuredClone(args?.document));
    return invoke(cmd, args);
  };
  return model;
}

const stored: PluginDocument = {
  version: 1,
  dnd: false,
  history: [
    { id: "install/home:22", repeat: { count: 2, lastAt: 1_700_000_000_000 }, title: "Сервер готов", body: "Установка агента завершена.", kind: "success", status: "completed", channel: "external", progress: null, read: true },
    { id: "upload", title: "Загрузка агента", kind: "operation", status: "interrupted", channel: "in-app", progress: 50, duration: 1500, cancellable: true, read: false },
  ],
};

type Invoke = PluginModel["invoke"];
async function connected(document?: PluginDocument, wrap: (invoke: Invoke) => Invoke = (i) => i) {
  const model = watch(new PluginModel(document));
  const store = new NotificationStore();
  const errors: ReportedCode[] = [];
  const connection = await connectNativeNotifications(store, { invoke: wrap(model.invoke), listen: model.listen, onError: (c) => errors.push(c) });
  return { model, store, errors, connection };
}

async function page(document?: PluginDocument) {
  const model = watch(new PluginModel(document));
  const events = new EventTarget();
  const opened: string[] = [];
  let errorEvents = 0;
  let heldEvents = 0;
  events.addEventListener(noticeOpenEvent, (e) => opened.push((e as CustomEvent<string>).detail));
  events.addEventListener(noticeErrorEvent, (e) => {
    errorEvents++;
    if ((e as CustomEvent<{ held?: boolean }>).detail?.held) heldEvents++;
  });
  const notifications = createPageNotifications(events);
  await notifications.start(model);
  return { model, notifications, store: notifications.store, opened, errorEvents: () => errorEvents, heldEvents: () => heldEvents };
}

describe("notification history: saving through the plug-in", () => {
  test("a loaded history is saved once in the page's form, then identical texts save nothing", async () => {
    const { model, store, connection } = await connected(stored);
    assert.deepEqual(store.getSnapshot().history.map((n) => n.id), ["install/home:22", "upload"]);
    assert.equal(store.getSnapshot().history[1]!.status, "interrupted", "restored as the plug-in answered it");
    await connection.flush();
    await connection.flush();
    assert.equal(model.calls("|save").length, 1);
    assert.deepEqual(model.calls("|save")[0], { revision: 0, document: JSON.parse(JSON.stringify({ version: 1, dnd: false, history: store.getSnapshot().history })) });
    assert.deepEqual(model.calls("|deliver"), [], "nothing of an earlier run is delivered again");

    // cards appearing and running out do not touch the document
    store.publish({ id: "in-app", title: "Готово", kind: "success" });
    await connection.flush();
    store.dismiss("in-app");
    store.pause(null, "test", true);
    await settle();
    assert.equal(model.calls("|save").length, 2);
  });

  test("changes in quick succession save in revision order, one command at a time", async () => {
    const { model, store, errors, connection } = await connected();
    for (let i = 0; i < 5; i++) store.publish({ id: `n${i}`, title: `notice ${i}`, kind: "info", channel: "external" });
    store.markRead("n1");
    await connection.flush();
    const saves = model.calls("|save");
    assert.ok(saves.length >= 1 && saves.length <= 6, `${saves.length} saves`);
    assert.deepEqual(saves.map((s) => s.revision), saves.map((_, i) => i));
    assert.equal(model.maxInFlight, 1);
    assert.deepEqual(errors, []);
    assert.deepEqual(model.desktop, ["n0", "n1", "n2", "n3", "n4"]);
    assert.deepEqual(model.document.history.map((n) => n.id), ["n4", "n3", "n2", "n1", "n0"]);
    // every delivery came after the save that holds its notice
    for (const deliver of model.log.filter((c) => c.cmd.endsWith("|deliver"))) {
      const before = model.log.slice(0, model.log.indexOf(deliver)).filter((c) => c.cmd.endsWith("|save")).at(-1)!;
      assert.ok((before.args.document as PluginDocument).history.some((n) => n.id === deliver.args.id));
    }
  });

  test("do-not-disturb: new external notices get no channel; pending ones are dropped without a call", async () => {
    const { model, store, connection } = await connected();
    store.publish({ id: "early", title: "before", kind: "info", channel: "external" });
    store.setDnd(true);
    store.publish({ id: "quiet", title: "during", kind: "info", channel: "external" });
    await connection.flush();
    assert.equal(store.getSnapshot().history[0]!.channel, "none");
    assert.deepEqual(model.calls("|deliver"), []);
    store.setDnd(false);
    await connection.flush();
    assert.deepEqual(model.calls("|deliver"), [], "a dropped delivery does not come back");
  });

  test("a notice removed before its delivery is never delivered", async () => {
    const { model, store, connection } = await connected();
    store.publish({ id: "gone", title: "soon removed", kind: "info", channel: "external" });
    store.publish({ id: "kept", title: "kept", kind: "info", channel: "external" });
    store.removeFromHistory("gone");
    await connection.flush();
    assert.deepEqual(model.calls("|deliver"), [{ id: "kept" }]);
  });

  test("a stale revision or a wrong answer is reported, and every later flush fails the same way", async () => {
    const { model, store, errors, connection } = await connected();
    model.revision = 7; // another writer moved the plug-in on
    store.publish({ id: "a", title: "a", kind: "info" });
    await settle();
    assert.deepEqual(errors, ["staleHistory"]);
    await assert.rejects(connection.flush(), (e) => e === "staleHistory");
    assert.deepEqual(model.calls("|save").map((s) => s.revision), [0, 0], "the same save is retried, no reload");

    const other = await connected(undefined, (invoke) => async (cmd, args) => (cmd.endsWith("|save") ? { revision: 5 } : invoke(cmd, args)));
    other.store.publish({ id: "b", title: "b", kind: "info" });
    await settle();
    assert.deepEqual(other.errors, ["storageUnavailable"]);
    await assert.rejects(other.connection.flush(), { message: "Invalid revision" });
  });

  test("one connection per store; a failed one leaves the store free to connect again", async () => {
    const { store } = await connected();
    await assert.rejects(connectNativeNotifications(store, { invoke: new PluginModel().invoke }), { message: "Native notifications already connected" });

    const model = new PluginModel();
    const fresh = new NotificationStore();
    model.failures.set("load", "storageBusy");
    await assert.rejects(connectNativeNotifications(fresh, { invoke: model.invoke }), (e) => e === "storageBusy");
    model.failures.clear();
    const bad = async () => ({ revision: -1, document: { version: 1, dnd: false, history: [] } });
    await assert.rejects(connectNativeNotifications(fresh, { invoke: bad }), { message: "Invalid revision" });
    await connectNativeNotifications(fresh, { invoke: model.invoke });
  });

  test("a destroyed store never saves its empty history over the real one", async () => {
    const { model, store, connection } = await connected(stored);
    await connection.flush();
    store.destroy();
    await assert.rejects(connection.flush(), { message: "NotificationStore is destroyed" });
    await connection.close();
    assert.equal(model.calls("|save").length, 1);
    assert.equal(model.document.history.length, 2);
  });
});

describe("notification history: the main page's wiring", () => {
  test("start-up loads, listens and arms the exit gate; notify merges repeats and delivers once", async () => {
    const p = await page();
    assert.ok(p.notifications.available());
    assert.equal(p.model.armed, 1);
    assert.deepEqual([...p.model.listeners.keys()].sort(), ["quorvel-notifications-flush", "vds-notification-open", "vds-notification-warning"]);

    assert.equal(await p.notifications.notify("Сервер готов", "Установка завершена", true, "success", "install/home:22"), true);
    assert.equal(await p.notifications.notify("Другой", "", false), true);
    assert.equal(await p.notifications.notify("Сервер готов", "Установка завершена", true, "success", "install/home:22"), true);
    const top = p.store.getSnapshot().history[0]!;
    assert.deepEqual([top.id, top.repeat?.count, top.read], ["install/home:22", 2, false]);
    assert.deepEqual(p.model.desktop, ["install/home:22"], "the repeat does not notify the desktop again");
    assert.equal(p.model.document.history[0]!.id, "install/home:22");
    assert.deepEqual(p.model.document.history[0]!.repeat, { count: 2, lastAt: top.repeat!.lastAt });

    // a notice with the id of one that is not a repeat is refused
    assert.equal(await p.notifications.notify("Другой", "", false, "info", p.store.getSnapshot().history[1]!.id), false);
  });

  test("quitting while a delivery fails keeps running with the error; do-not-disturb lets it end", async () => {
    const p = await page();
    p.model.failures.set("deliver", "deliveryUnavailable");
    await assert.rejects(p.notifications.notify("Проверка", "текст", true), (e) => e === "deliveryUnavailable");
    assert.equal(p.notifications.lastError(), "deliveryUnavailable");

    assert.equal(p.heldEvents(), 0);

    p.model.emit("quorvel-notifications-flush");
    await settle();
    assert.equal(p.model.exitConfirmed, 0);
    assert.equal(p.notifications.lastError(), "deliveryUnavailable");
    assert.equal(p.model.calls("|deliver").length, 2, "the pending delivery is tried first again");
    assert.deepEqual([p.heldEvents(), p.model.calls("notifications_exit_held").length], [1, 1], "main is brought forward on the reason");

    // the close button's flush fails the same way, and the close is not made
    await assert.rejects(p.notifications.flushBeforeClose(), (e) => e === "deliveryUnavailable");
    assert.deepEqual([p.heldEvents(), p.model.calls("notifications_exit_held").length], [2, 2]);

    await p.notifications.setDnd(true).catch(() => undefined);
    p.model.emit("quorvel-notifications-flush");
    await settle();
    assert.equal(p.model.exitConfirmed, 1);
    assert.equal(p.model.document.dnd, true);
    assert.equal(p.model.calls("|deliver").length, 3);
  });

  test("a click on a desktop notice opens it in the page and marks it read", async () => {
    const p = await page();
    await p.notifications.notify("Проверка", "текст", true);
    const id = p.store.getSnapshot().history[0]!.id;
    p.model.emit("vds-notification-open", "no-such-notice");
    p.model.emit("vds-notification-open", id);
    await settle();
    assert.deepEqual(p.opened, [id]);
    assert.equal(p.model.document.history[0]!.read, true);
  });

  test("a history that cannot be loaded leaves notifications off and the exit gate unarmed", async () => {
    for (const code of ["storageBusy", "invalidHistory", "unauthorized"]) {
      const model = new PluginModel();
      model.failures.set("load", code);
      const events = new EventTarget();
      let reported = 0;
      events.addEventListener(noticeErrorEvent, () => reported++);
      const notifications = createPageNotifications(events);
      await notifications.start(model);
      assert.equal(notifications.available(), false, code);
      assert.equal(notifications.lastError(), "storageUnavailable");
      assert.equal(reported, 1);
      assert.equal(model.armed, 0);
      assert.equal(await notifications.notify("x", "y"), false);
      await notifications.flush();
      assert.deepEqual(model.calls("|save"), []);
    }
  });

  test("the plug-in's warning after a save is reported as a delivery problem", async () => {
    const p = await page();
    p.model.emit("vds-notification-warning", "deliveryUnavailable");
    assert.equal(p.notifications.lastError(), "deliveryUnavailable");
    assert.equal(p.errorEvents(), 1);
  });
});

// The documents the page wrote above, checked by the plug-in's own reading and
// rules (the native validator), with two the plug-in must refuse. Tests of a
// file run in order, so this one sees every document written above.
{
  const tool = process.env.QV_HISTORY_CHECK ?? new URL("../../build/tests/history-check", import.meta.url).pathname;
  test("contract: every document the page saved passes the plug-in's save rules", { skip: !existsSync(tool) && "history-check is not built" }, () => {
    const refused = [
      { version: 1, dnd: false, history: [{ id: "x", title: "  ", kind: "info", status: "completed", channel: "in-app", progress: null, read: false }] },
      { version: 1, dnd: false, history: [{ id: "x", title: "t", kind: "info", status: "running", channel: "in-app", progress: null, read: false }] },
    ];
    const documents = [...written, ...refused];
    assert.ok(written.length >= 10, `${written.length} documents`);
    const run = spawnSync(tool, { input: documents.map((d) => JSON.stringify(d)).join("\n") + "\n", encoding: "utf8", timeout: 10000 });
    assert.equal(run.status, 0, run.stderr);
    const verdicts = run.stdout.trim().split("\n");
    assert.deepEqual(verdicts, [...written.map(() => "ok"), "invalidHistory", "invalidHistory"]);
  });
}
