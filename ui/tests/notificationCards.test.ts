import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { HistoryNotice } from "../brand/notifications/notice.ts";
import { NotificationStore } from "../brand/notifications/store.ts";
import { cardLifetime, CardsMirror, type CardsSnapshot } from "../notification-cards/mirror.ts";
import { pluginNotice } from "./noticeFixtures.ts";
import { TestClock } from "./testClock.ts";

const card = pluginNotice;

function setup() {
  const clock = new TestClock();
  const store = new NotificationStore({ clock, duration: cardLifetime });
  const calls: Array<[string, unknown]> = [];
  let presents = 0;
  const mirror = new CardsMirror(
    store,
    async (cmd, args) => {
      calls.push([cmd.replace("plugin:vds-notifications|", ""), args]);
      return null;
    },
    () => presents++,
  );
  mirror.follow();
  const snap = (revision: number, ...items: HistoryNotice[]): CardsSnapshot => ({ revision, items });
  return {
    clock,
    store,
    mirror,
    calls,
    snap,
    presents: () => presents,
    visible: () => store.getSnapshot().visible.map((n) => n.id),
    dismissed: () => calls.filter(([c]) => c === "notification_cards_dismiss").map(([, a]) => (a as { id: string }).id),
  };
}

describe("notification cards page: mirroring the plug-in's queue", () => {
  test("revisions only move forward; an equal one adds nothing twice and applies repeats again", () => {
    const t = setup();
    t.mirror.apply(t.snap(5, card("a"), card("b", { repeat: { count: 2, lastAt: 1000 } })));
    assert.deepEqual(t.visible(), ["a", "b"]);
    t.mirror.apply(t.snap(4, card("c")));
    assert.deepEqual(t.visible(), ["a", "b"], "an older snapshot changes nothing");
    assert.equal(t.mirror.revision, 5);

    t.mirror.apply(t.snap(5, card("a"), card("b", { title: "again", repeat: { count: 3, lastAt: 2000 } })));
    const b = t.store.getSnapshot().history.find((n) => n.id === "b")!;
    assert.deepEqual([t.visible(), b.title, b.repeat], [["a", "b"], "again", { count: 3, lastAt: 2000 }]);
    assert.deepEqual(t.calls, [], "nothing is told to the plug-in about its own cards");
  });

  test("a card the user closes is dismissed once; one the plug-in drops sends nothing", () => {
    const t = setup();
    t.mirror.apply(t.snap(1, card("a"), card("b"), card("c")));
    t.store.dismiss("b");
    assert.deepEqual(t.dismissed(), ["b"]);
    t.mirror.apply(t.snap(2, card("a")));
    assert.deepEqual(t.visible(), ["a"]);
    assert.deepEqual(t.dismissed(), ["b"], "c left with the snapshot, not by the user");
  });

  test("ordinary cards run out after 9 s and are dismissed; errors, warnings and failures stay", () => {
    const t = setup();
    t.mirror.apply(
      t.snap(1, card("ok"), card("err", { kind: "error", status: "failed" })),
    );
    t.mirror.apply(t.snap(2, card("ok"), card("err", { kind: "error", status: "failed" }), card("warn", { kind: "warning" })));
    t.clock.advance(cardLifetime - 1);
    assert.deepEqual(t.visible(), ["ok", "err", "warn"]);
    t.clock.advance(1);
    assert.deepEqual(t.visible(), ["err", "warn"]);
    assert.deepEqual(t.dismissed(), ["ok"]);
  });

  test("three cards are shown of four; closing one shows the fourth", () => {
    const t = setup();
    t.mirror.apply(t.snap(1, card("a"), card("b"), card("c"), card("d")));
    assert.deepEqual(t.visible(), ["a", "b", "c"]);
    t.store.dismiss("a");
    assert.deepEqual(t.visible(), ["b", "c", "d"]);
    assert.deepEqual(t.dismissed(), ["a"]);
  });

  test("an operation keeps the status and progress of its first snapshot", () => {
    const t = setup();
    const op = (status: HistoryNotice["status"], progress: number | null) => card("op", { kind: "operation", status, progress });
    t.mirror.apply(t.snap(1, op("running", 40)));
    t.mirror.apply(t.snap(2, op("completed", 100)));
    const shown = t.store.getSnapshot().visible[0]!;
    assert.deepEqual([shown.status, shown.progress], ["running", 40]);
  });

  test("a closed card that comes back stops the applying with \"duplicate\"; earlier cards stay", () => {
    const t = setup();
    t.mirror.apply(t.snap(1, card("a")));
    t.store.dismiss("a");
    t.mirror.apply(t.snap(2));
    assert.throws(() => t.mirror.apply(t.snap(3, card("x"), card("a"), card("y"))), { message: "duplicate" });
    assert.equal(t.mirror.revision, 3, "the snapshot counts as applied");
    assert.deepEqual(t.visible(), ["x"]);
    t.store.dismiss("x");
    assert.deepEqual(t.dismissed(), ["a", "x"], "the applying flag is off again after the error");
  });

  test("every change and every applied snapshot asks for the stack to be presented", () => {
    const t = setup();
    t.mirror.apply(t.snap(1, card("a")));
    const after = t.presents();
    assert.ok(after >= 1);
    t.store.dismiss("a");
    assert.ok(t.presents() > after);
  });
});
