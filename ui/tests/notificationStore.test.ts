import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Notice, NoticeInput } from "../brand/notifications/notice.ts";
import { NotificationStore, type StoreOptions } from "../brand/notifications/store.ts";
import { TestClock } from "./testClock.ts";

function setup(options: StoreOptions = {}) {
  const clock = new TestClock();
  const store = new NotificationStore({ clock, ...options });
  const ids = (list: readonly Notice[]) => list.map((n) => n.id);
  return { clock, store, visible: () => ids(store.getSnapshot().visible), history: () => ids(store.getSnapshot().history) };
}

const info = (id: string, extra: Partial<NoticeInput> = {}): NoticeInput => ({ id, title: `title ${id}`, kind: "info", ...extra });

describe("notification store: construction", () => {
  test("limits out of range or out of order are refused", () => {
    const bad: StoreOptions[] = [
      { visibleLimit: 0 },
      { visibleLimit: 1.5 },
      { visibleLimit: 13 },
      { queueLimit: 101 },
      { historyLimit: 2 ** 53 },
      { duration: -1 },
      { duration: 2 ** 31 },
      { duration: Number.POSITIVE_INFINITY },
    ];
    for (const options of bad) assert.throws(() => new NotificationStore(options), { name: "RangeError", message: "Invalid notification limits" }, JSON.stringify(options));
    assert.doesNotThrow(() => new NotificationStore({ visibleLimit: 5, queueLimit: 5, historyLimit: 5, duration: 0 }));
  });
});

describe("notification store: cards and countdowns", () => {
  test("four notices show three cards that run out together, then the fourth with its own lifetime", () => {
    const { clock, store, visible } = setup();
    for (const id of ["a", "b", "c", "d"]) assert.deepEqual(store.publish(info(id)), { ok: true });
    assert.deepEqual(visible(), ["a", "b", "c"]);
    assert.equal(store.getSnapshot().waiting, 1);
    clock.advance(4999);
    assert.deepEqual(visible(), ["a", "b", "c"]);
    clock.advance(1);
    assert.deepEqual(visible(), ["d"]);
    assert.equal(store.getSnapshot().waiting, 0);
    assert.deepEqual(store.getCountdown("d"), { duration: 5000, remaining: 5000, running: true });
    assert.equal(store.getSnapshot().history.length, 4, "cards that ran out stay in the history");
    clock.advance(5000);
    assert.deepEqual(visible(), []);
    assert.equal(clock.pending(), 0);
  });

  test("lifetimes by kind, status and duration", () => {
    const cases: Array<[string, Partial<NoticeInput>, number | null]> = [
      ["error", { kind: "error" }, null],
      ["warning", { kind: "warning" }, null],
      ["running operation", { kind: "operation" }, null],
      ["duration 0", { kind: "info", duration: 0 }, null],
      ["success with its own duration", { kind: "success", duration: 9000 }, 9000],
      ["info with the store's duration", { kind: "info" }, 5000],
    ];
    for (const [name, extra, lifetime] of cases) {
      const { clock, store, visible } = setup();
      store.publish(info("x", extra));
      const countdown = store.getCountdown("x");
      assert.equal(countdown?.duration ?? null, lifetime, name);
      clock.advance(10 ** 6);
      assert.deepEqual(visible(), lifetime === null ? ["x"] : [], name);
    }
  });

  test("a card pause freezes its countdown and a global pause freezes all, resuming where they stopped", () => {
    const { clock, store, visible } = setup();
    store.publish(info("a"));
    store.publish(info("b"));
    clock.advance(1000);
    store.pause("a", "hover", true);
    store.pause("a", "focus", true);
    clock.advance(3000);
    assert.deepEqual(store.getCountdown("a"), { duration: 5000, remaining: 4000, running: false });
    store.pause("a", "hover", false);
    assert.equal(store.getCountdown("a")?.running, false, "one reason still holds it");
    store.pause("a", "focus", false);
    clock.advance(1000);
    assert.deepEqual(visible(), ["a"], "b ran out, a still has 3000 ms");
    store.pause(null, "document-hidden", true);
    clock.advance(60_000);
    assert.deepEqual(visible(), ["a"]);
    store.pause(null, "document-hidden", false);
    clock.advance(2999);
    assert.deepEqual(visible(), ["a"]);
    clock.advance(1);
    assert.deepEqual(visible(), []);
  });

  test("there is never more than one timer, and a repeated pause is no change", () => {
    const { clock, store } = setup();
    let calls = 0;
    store.subscribe(() => calls++);
    for (const id of ["a", "b", "c"]) store.publish(info(id));
    store.pause("a", "hover", true);
    const snapshot = store.getSnapshot();
    store.pause("a", "hover", true);
    store.pause("missing", "hover", true);
    assert.equal(store.getSnapshot(), snapshot);
    assert.equal(calls, 4);
    assert.equal(clock.pending(), 1);
  });

  test("finishing an operation starts its countdown; progress never goes back", () => {
    const { clock, store, visible } = setup();
    store.publish({ id: "op", title: "Installing", kind: "operation" });
    assert.equal(store.update("op", { progress: 40 }), true);
    assert.equal(store.update("op", { progress: 30 }), true);
    assert.equal(store.getSnapshot().visible[0]!.progress, 40);
    store.markRead("op");
    assert.equal(store.update("op", { status: "completed" }), true);
    const done = store.getSnapshot().visible[0]!;
    assert.deepEqual([done.status, done.read, done.progress], ["completed", false, 40]);
    assert.equal(store.update("op", { status: "failed" }), false, "only running notices change status");
    assert.equal(store.update("op", { progress: 90 }), false);
    assert.equal(store.update("op", { title: "Installed" }), true, "texts still change");
    clock.advance(5000);
    assert.deepEqual(visible(), []);
  });

  test("update refuses bad values and changes nothing", () => {
    const { store } = setup();
    store.publish({ id: "op", title: "t", kind: "operation" });
    store.publish(info("i"));
    const snapshot = store.getSnapshot();
    const cases: Array<[string, Parameters<NotificationStore["update"]>[1], string, string]> = [
      ["op", { status: "done" as never }, "TypeError", "Invalid status"],
      ["op", { progress: 101 }, "RangeError", "Invalid progress"],
      ["op", { progress: Number.NaN }, "RangeError", "Invalid progress"],
      ["op", { repeat: { count: 2, lastAt: 0 } }, "TypeError", "Invalid repeat metadata"],
      ["i", { repeat: { count: 0, lastAt: 0 } }, "TypeError", "Invalid repeat metadata"],
      ["i", { title: "  " }, "TypeError", "Invalid notification text"],
      ["i", { body: "x".repeat(16385) }, "TypeError", "Invalid notification text"],
    ];
    for (const [id, patch, name, message] of cases) assert.throws(() => store.update(id, patch), { name, message }, JSON.stringify(patch));
    assert.equal(store.update("missing", { title: "x" }), false);
    assert.equal(store.getSnapshot(), snapshot);
  });
});

describe("notification store: insertion", () => {
  test("a full queue refuses in-app notices but takes external ones", () => {
    const { store } = setup();
    for (let i = 0; i < 12; i++) assert.equal(store.publish(info(`n${i}`)).ok, true);
    assert.deepEqual(store.publish(info("n12")), { ok: false, reason: "queue-full" });
    assert.deepEqual(store.publish(info("ext", { channel: "external" })), { ok: true });
    assert.equal(store.getSnapshot().waiting, 9);
  });

  test("a full history evicts the oldest entry that is neither running nor queued, else refuses", () => {
    const { store, history } = setup({ visibleLimit: 1, queueLimit: 2, historyLimit: 4 });
    store.publish({ id: "op", title: "t", kind: "operation", channel: "none" });
    store.publish(info("old", { channel: "none" }));
    store.publish(info("q1"));
    store.publish(info("q2"));
    assert.deepEqual(store.publish(info("new", { channel: "none" })), { ok: true });
    assert.deepEqual(history(), ["new", "q2", "q1", "op"]);
    assert.deepEqual(store.publish(info("new")), { ok: false, reason: "duplicate" });

    const full = setup({ visibleLimit: 1, queueLimit: 2, historyLimit: 3 });
    full.store.publish({ id: "op", title: "t", kind: "operation", channel: "none" });
    full.store.publish(info("q1"));
    full.store.publish(info("q2"));
    const snapshot = full.store.getSnapshot();
    assert.deepEqual(full.store.publish(info("more", { channel: "none" })), { ok: false, reason: "history-full" });
    assert.equal(full.store.getSnapshot(), snapshot);
  });

  test("recordOccurrence merges into a grouped notice of the same kind without a new card", () => {
    const { clock, store, history, visible } = setup();
    store.recordOccurrence(info("g", { body: "first" }), 1000);
    store.publish(info("other"));
    store.markRead();
    clock.advance(5000);
    assert.deepEqual(store.recordOccurrence(info("g", { title: "again" }), 500), { ok: true });
    const g = store.getSnapshot().history[0]!;
    assert.deepEqual(history(), ["g", "other"]);
    assert.deepEqual([g.title, g.body, g.read, g.repeat], ["again", undefined, false, { count: 2, lastAt: 1000 }]);
    assert.deepEqual(visible(), [], "no new card");
    assert.deepEqual(store.recordOccurrence(info("g", { kind: "success" }), 2000), { ok: false, reason: "duplicate" });
    assert.deepEqual(store.publish(info("g")), { ok: false, reason: "duplicate" });
    assert.deepEqual(store.recordOccurrence(info("other"), 2000), { ok: false, reason: "duplicate" }, "not a grouped notice");
    assert.throws(() => store.recordOccurrence({ id: "op", title: "t", kind: "operation" }, 0), { name: "TypeError", message: "Invalid grouped notification" });
    assert.throws(() => store.recordOccurrence(info("t"), -1), { message: "Invalid grouped notification" });
    assert.throws(() => store.recordOccurrence(info("t"), 1.5), { message: "Invalid grouped notification" });
  });

  test("the text rule counts UTF-16 units and UTF-8 bytes and refuses lone surrogates", () => {
    const cases: Array<[string, Partial<NoticeInput>, boolean]> = [
      ["256 ASCII characters", { id: "a".repeat(256) }, true],
      ["257 ASCII characters", { id: "a".repeat(257) }, false],
      ["86 three-byte characters", { id: "€".repeat(86) }, false],
      ["85 three-byte characters", { id: "€".repeat(85) }, true],
      ["a lone high surrogate", { title: "ok \ud800" }, false],
      ["a lone low surrogate", { body: "\udc00" }, false],
      ["a surrogate pair", { title: "😀" }, true],
      ["a blank id", { id: " \t" }, false],
      ["a blank body", { body: "   " }, true],
      ["an unknown kind", { kind: "fatal" as never }, false],
      ["an unknown channel", { channel: "desktop" as never }, false],
      ["a negative duration", { duration: -1 }, false],
      ["a non-boolean flag", { actionable: 1 as never }, false],
      ["a null body", { body: null as never }, false],
    ];
    for (const [name, extra, ok] of cases) {
      const { store } = setup();
      const run = () => store.publish(info("id", extra));
      if (ok) assert.deepEqual(run(), { ok: true }, name);
      else assert.throws(run, { name: "TypeError", message: "Invalid notification" }, name);
    }
  });

  test("do-not-disturb sweeps the cards and sends new notices to the history only", () => {
    const { store, visible, history } = setup();
    store.publish(info("a"));
    store.pause("a", "hover", true);
    store.setDnd(true);
    assert.deepEqual(visible(), []);
    store.publish(info("b"));
    assert.equal(store.getSnapshot().history[0]!.channel, "none");
    assert.deepEqual(history(), ["b", "a"]);
    store.setDnd(false);
    assert.deepEqual(visible(), [], "turning it off brings nothing back");
    assert.throws(() => store.setDnd("on" as never), { name: "TypeError", message: "Invalid DND state" });
  });
});

describe("notification store: history and life", () => {
  test("dismiss, remove, clear and the visible limit", () => {
    const { store, visible, history } = setup();
    store.publish({ id: "op", title: "t", kind: "operation" });
    for (const id of ["a", "b", "c"]) store.publish(info(id));
    store.dismiss("a");
    assert.deepEqual(visible(), ["op", "b", "c"]);
    assert.equal(store.removeFromHistory("b"), true);
    assert.equal(store.removeFromHistory("b"), false);
    assert.deepEqual(visible(), ["op", "c"]);
    store.setVisibleLimit(1);
    assert.deepEqual(visible(), ["op"]);
    assert.throws(() => store.setVisibleLimit(13), { name: "RangeError", message: "Invalid visible limit" });
    store.clearHistory();
    assert.deepEqual(history(), ["op"], "running notices survive clearing");
    assert.deepEqual(visible(), ["op"]);
  });

  test("restoreHistory keeps the document's order and interrupts running notices", () => {
    const doc = {
      version: 1,
      dnd: true,
      history: [
        { id: "new", title: "t", body: null, kind: "operation", status: "running", channel: "in-app", progress: 20, read: true, duration: null },
        { id: "old", title: "t", kind: "info", status: "completed", channel: "none", progress: null, read: true, repeat: { count: 3, lastAt: 5 } },
      ],
    };
    for (const [interruptRunning, status, read] of [[true, "interrupted", false], [false, "running", true]] as const) {
      const { store, history, visible } = setup();
      store.restoreHistory(doc, { interruptRunning });
      assert.deepEqual(history(), ["new", "old"]);
      assert.deepEqual(visible(), [], "restored notices never show as cards");
      const first = store.getSnapshot().history[0]!;
      assert.deepEqual([first.status, first.read, "body" in first, "duration" in first], [status, read, false, false]);
      assert.equal(store.getSnapshot().dnd, true);
      assert.throws(() => store.restoreHistory(doc), { message: "History must be restored before publishing" });
    }
  });

  test("one bad element fails the whole restore", () => {
    const good = { id: "x", title: "t", kind: "success", status: "completed", channel: "in-app", progress: null, read: false };
    const cases: Array<[string, unknown]> = [
      ["null repeat", { ...good, repeat: null }],
      ["missing progress", { ...good, progress: undefined }],
      ["success that failed", { ...good, status: "failed" }],
      ["progress on a non-operation", { ...good, progress: 10 }],
      ["repeat on an operation", { ...good, kind: "operation", status: "running", repeat: { count: 1, lastAt: 0 } }],
      ["string read flag", { ...good, read: "no" }],
    ];
    for (const [name, bad] of cases) {
      const { store } = setup();
      const element = JSON.parse(JSON.stringify(bad));
      assert.throws(() => store.restoreHistory({ version: 1, dnd: false, history: [good, element].map((e, i) => ({ ...e, id: `e${i}` })) }), { name: "TypeError", message: "Invalid history" }, name);
      assert.equal(store.getSnapshot().history.length, 0, name);
    }
    const documents: unknown[] = [null, { version: 2, dnd: false, history: [] }, { version: 1, history: [] }, { version: 1, dnd: false, history: [good, good] }];
    for (const doc of documents) assert.throws(() => setup().store.restoreHistory(doc), { message: "Invalid history" });
    assert.throws(() => setup({ historyLimit: 1, queueLimit: 1, visibleLimit: 1 }).store.restoreHistory({ version: 1, dnd: false, history: [good, { ...good, id: "y" }] }), { message: "Invalid history" });
  });

  test("subscribers run in order over a copy and may change the store", () => {
    const { store } = setup();
    const calls: string[] = [];
    const stopB = () => calls.push("late");
    store.subscribe(() => {
      calls.push("a");
      if (store.getSnapshot().visible.length === 1) store.publish(info("nested"));
    });
    store.subscribe(() => {
      calls.push("b");
      store.subscribe(stopB);
    });
    store.publish(info("x"));
    assert.deepEqual(calls.slice(0, 3), ["a", "a", "b"]);
    assert.equal(store.getSnapshot().visible.length, 2);
  });

  test("a destroyed store refuses changes, keeps dnd and calls nobody", () => {
    const { store, clock } = setup();
    let calls = 0;
    store.subscribe(() => calls++);
    store.setDnd(true);
    store.publish(info("a"));
    store.destroy();
    assert.equal(store.isDestroyed(), true);
    assert.deepEqual(store.getSnapshot(), { visible: [], waiting: 0, history: [], dnd: true });
    assert.equal(store.getCountdown("a"), null);
    for (const op of [() => store.publish(info("b")), () => store.markRead(), () => store.pause(null, "x", true), () => store.subscribe(() => {})])
      assert.throws(op, { message: "NotificationStore is destroyed" });
    store.destroy();
    assert.equal(calls, 2);
    assert.equal(clock.pending(), 0);
  });
});
