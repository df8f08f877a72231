import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { matchShortcut, type KeyPress } from "../brand/shortcuts.ts";

const press = (key: string, code: string, mods = ""): KeyPress => ({
  key,
  code,
  ctrlKey: mods.includes("C"),
  metaKey: mods.includes("M"),
  altKey: mods.includes("A"),
  shiftKey: mods.includes("S"),
});

describe("shortcut matcher", () => {
  test("what is blocked on Linux and on Apple platforms", () => {
    // [press, apple, in a content-editable element, expected]
    const cases: Array<[KeyPress, boolean, boolean, string | null]> = [
      [press("F5", "F5"), false, false, "reload"],
      [press("F5", "F5", "C"), false, false, "reload"],
      [press("F5", "F5", "S"), false, false, "reload"],
      [press("F5", "F5", "M"), false, false, null],
      [press("R", "KeyR", "CS"), false, false, "reload"],
      [press("к", "KeyR", "C"), false, false, "reload"],
      [press("r", "KeyR", "M"), true, false, "reload"],
      [press("r", "KeyR", "C"), true, false, null],
      [press("p", "KeyP", "C"), false, false, "print"],
      [press("p", "KeyP", "CA"), false, false, null],
      [press("з", "KeyP", "CS"), false, false, "print"],
      [press("f", "KeyF", "C"), false, false, "find"],
      [press("F", "KeyF", "CS"), false, false, null],
      [press("F3", "F3"), false, false, "find"],
      [press("F3", "F3", "C"), false, false, null],
      [press("g", "KeyG", "CS"), false, false, "find"],
      [press("s", "KeyS", "C"), false, false, "save"],
      [press("S", "KeyS", "CS"), false, false, null],
      [press("u", "KeyU", "C"), false, false, "view-source"],
      [press("u", "KeyU", "C"), false, true, null],
      [press("u", "KeyU", "M"), true, false, null],
      [press("F7", "F7"), false, false, "caret-browsing"],
      [press("F7", "F7", "S"), false, false, null],
      [press("a", "KeyA", "C"), false, false, null],
      [press("c", "KeyC", "C"), false, false, null],
      [press("1", "Digit1", "C"), false, false, null],
      [{ ...press("r", "KeyR", "C"), isComposing: true }, false, false, null],
    ];
    for (const [p, apple, editable, expected] of cases)
      assert.equal(matchShortcut(p, apple, editable), expected, `${JSON.stringify(p)} apple=${apple} editable=${editable}`);
  });
});
