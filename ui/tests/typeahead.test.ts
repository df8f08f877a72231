import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { sharedPrefix, typeaheadTarget } from "../brand/controls/typeahead.ts";

describe("menu type-ahead", () => {
  test("which item the typed text focuses", () => {
    const labels = ["Open", "Update the agent", "Options", "  Forget   the server "];
    // [focused index, typed text, expected index]
    const cases: Array<[number, string, number]> = [
      [-1, "o", 0],
      [0, "oo", 2],
      [2, "ooo", 0],
      [0, "op", 0],
      [0, "opt", 2],
      [1, "forget the", 3],
      [0, "x", -1],
      [3, "u", 1],
    ];
    for (const [focused, typed, expected] of cases) assert.equal(typeaheadTarget(labels, focused, typed), expected, `${focused} ${typed}`);
  });

  test("a prefix all labels share is skipped up to its last blank", () => {
    assert.equal(sharedPrefix(["server alpha", "server beta"]), "server ");
    assert.equal(sharedPrefix(["alpha", "alpine"]), "");
    const labels = ["Server alpha", "Server beta", "Server gamma"];
    assert.equal(typeaheadTarget(labels, 0, "b"), 1);
    assert.equal(typeaheadTarget(labels, 0, "s"), 1, "the full label still matches");
  });
});
