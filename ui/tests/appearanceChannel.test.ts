import assert from "node:assert/strict";
import { describe, mock, test } from "node:test";
import { publishAppearance, subscribeAppearance } from "../brand/appearanceChannel.ts";

function storageEvent(key: string | null): Event {
  return Object.assign(new Event("storage"), { key });
}

describe("appearance channel", () => {
  test("a window event reaches the listeners of its prefix only", () => {
    const target = new EventTarget();
    const calls: string[] = [];
    const stopQvr = subscribeAppearance("qvr", () => calls.push("qvr"), target);
    subscribeAppearance("vek", () => calls.push("vek"), target);
    publishAppearance("qvr", target);
    assert.deepEqual(calls, ["qvr"]);
    stopQvr();
    publishAppearance("qvr", target);
    assert.deepEqual(calls, ["qvr"]);
  });

  test("storage events are folded into one call 50 ms after the first", (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const target = new EventTarget();
    const listener = mock.fn();
    subscribeAppearance("qvr", listener, target);

    for (const key of ["qvr.brand", "qvr.theme", "qvr.motion"]) target.dispatchEvent(storageEvent(key));
    t.mock.timers.tick(49);
    target.dispatchEvent(storageEvent("qvr.brand"));
    assert.equal(listener.mock.callCount(), 0);
    t.mock.timers.tick(1);
    assert.equal(listener.mock.callCount(), 1);
    t.mock.timers.tick(100);
    assert.equal(listener.mock.callCount(), 1);

    // a cleared storage counts; other keys and other prefixes do not
    target.dispatchEvent(storageEvent(null));
    t.mock.timers.tick(50);
    assert.equal(listener.mock.callCount(), 2);
    for (const key of ["qvr.language", "vek.brand", "qvr.brand.x"]) target.dispatchEvent(storageEvent(key));
    t.mock.timers.tick(100);
    assert.equal(listener.mock.callCount(), 2);
  });

  test("unsubscribing cancels a pending storage call", (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const target = new EventTarget();
    const listener = mock.fn();
    const stop = subscribeAppearance("qvr", listener, target);
    target.dispatchEvent(storageEvent("qvr.theme"));
    stop();
    t.mock.timers.tick(100);
    target.dispatchEvent(storageEvent("qvr.theme"));
    t.mock.timers.tick(100);
    assert.equal(listener.mock.callCount(), 0);
  });
});
