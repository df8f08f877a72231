import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, test } from "node:test";
import {
  buildTraySnapshot,
  closesPanelFor,
  trayPanelRows,
  type TrayInputItem,
  type TrayItem,
  type TrayMenuItem,
  type TraySnapshotInput,
} from "../brand/tray/snapshot.ts";
import { fixtureFiles, fixtureFolder, invalidMutations, listFixtureFolder } from "../tools/trayFixtures.ts";

const base: TraySnapshotInput = { product: "Quorvel", lang: "ru", checkUpdates: true, confirmQuit: false, closeToTray: true };
const shape = (items: readonly TrayItem[]) => items.map((i) => (i.kind === "separator" ? "-" : i.id));
const menuItem = (items: readonly TrayItem[], id: string) => items.find((i): i is TrayMenuItem => i.kind !== "separator" && i.id === id)!;

// The native side's checks of a received snapshot, as the tray's native code
// applies them, so that every fixture is known to pass or fail there.
function nativeCheck(snapshot: Record<string, unknown>): string | null {
  const ws = "[\\u0009-\\u000d\\u0020\\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]";
  const whiteSpace = new RegExp(`^${ws}+|${ws}+$`, "g");
  const textRule = (name: string, text: unknown): string | null => {
    if (typeof text !== "string") return "не снимок меню";
    if (text.replace(whiteSpace, "") === "") return `${name}: пусто`;
    if (Array.from(text).length > 160) return `${name}: длиннее 160 знаков`;
    if (/[\u0000-\u001f\u007f-\u009f]/.test(text)) return `${name}: управляющие символы`;
    return null;
  };
  const kinds = ["action", "check", "submenu", "danger", "separator"];
  const walk = (list: unknown[]): boolean => list.every((i) => kinds.includes((i as { kind: string }).kind) && walk(((i as { items?: unknown[] }).items ?? [])));
  if (snapshot.version !== 1) return `версия снимка ${snapshot.version}, а нужна 1`;
  if (!Array.isArray(snapshot.items) || !walk(snapshot.items)) return "не снимок меню";
  if (snapshot.language !== "ru" && snapshot.language !== "en") return `язык ${snapshot.language} — не ru и не en`;
  const early = textRule("название продукта", snapshot.product) ?? textRule("подсказка значка", snapshot.tooltip) ??
    (snapshot.statusLine == null ? null : textRule("строка состояния", snapshot.statusLine));
  if (early) return early;
  const items = snapshot.items as Array<Record<string, unknown>>;
  if (!items.length) return "в меню нет пунктов";
  if (items[0]!.id !== "open" || items[0]!.kind !== "action") return "первым должен быть «open»";
  if (items.at(-1)!.id !== "quit" || items.at(-1)!.kind !== "danger") return "последним должен быть «quit»";
  if (items.some((i, n) => n > 0 && i.kind === "separator" && items[n - 1]!.kind === "separator")) return "два разделителя подряд";
  const ids = new Set<string>();
  let count = 0;
  const item = (i: Record<string, unknown>, depth: number): string | null => {
    if (i.kind === "separator") return depth === 0 ? null : "разделитель в подменю";
    if (++count > 40) return "пунктов больше 40";
    const id = String(i.id ?? "");
    if (id === "" || ids.has(id)) return `id «${id}» пустой или повторяется`;
    ids.add(id);
    const label = textRule(`подпись «${id}»`, i.label ?? "");
    if (label) return label;
    const children = (i.items ?? []) as Array<Record<string, unknown>>;
    if (i.kind === "submenu") {
      if (depth === 1) return `подменю «${id}» внутри подменю`;
      if (!children.length) return `подменю «${id}» без пунктов`;
      for (const child of children) {
        const failed = item(child, 1);
        if (failed) return failed;
      }
    } else if (children.length) return `пункты у «${id}», а это не подменю`;
    return null;
  };
  for (const i of items) {
    const failed = item(i, 0);
    if (failed) return failed;
  }
  const quick = items.filter((i) => i.kind !== "separator" && !["open", "settings", "check-updates", "quit"].includes(String(i.id))).length;
  return quick > 5 ? `быстрых действий ${quick}, а можно не больше 5` : null;
}

describe("tray snapshot builder", () => {
  test("the main page's menu in both languages", () => {
    const cases: Array<["ru" | "en", string[]]> = [
      ["ru", ["Открыть Quorvel", "Настройки…", "Проверить обновления…", "Выйти из Quorvel"]],
      ["en", ["Open Quorvel", "Settings…", "Check for updates…", "Quit Quorvel"]],
    ];
    for (const [lang, labels] of cases) {
      const s = buildTraySnapshot({ ...base, lang });
      assert.deepEqual(shape(s.items), ["open", "-", "settings", "check-updates", "-", "quit"]);
      assert.deepEqual(s.items.filter((i) => i.kind !== "separator").map((i) => (i as TrayMenuItem).label), labels);
      assert.deepEqual(Object.keys(s), ["version", "language", "product", "tooltip", "items", "confirmQuit", "closeToTray", "notice", "backLabel"]);
      assert.equal(s.tooltip, "Quorvel");
      assert.equal(s.notice.text, lang === "ru" ? "Quorvel работает в трее" : "Quorvel is running in the tray");
      assert.equal(s.backLabel, lang === "ru" ? "Назад" : "Back");
      assert.deepEqual(Object.keys(menuItem(s.items, "open")), ["id", "kind", "label", "enabled", "icon", "closesPanel"]);
      assert.equal(s.items[1], s.items[4], "one separator object serves all");
    }
    assert.deepEqual(shape(buildTraySnapshot({ ...base, checkUpdates: false }).items), ["open", "-", "settings", "-", "quit"]);
  });

  test("quick actions: placement, labels and panel hints", () => {
    const actions: TrayInputItem[] = [
      { id: "a", label: "Журнал", opensWindow: true },
      { id: "b", label: "Уже…", opensWindow: true },
      { id: "c", kind: "check", label: "Тихо", checked: 1 as never },
      { id: "d", kind: "danger", label: "Стоп" },
      { id: "e", label: "Tab\there", closesPanel: true, button: "primary", icon: "<svg/>" },
    ];
    const s = buildTraySnapshot({ ...base, actions });
    assert.deepEqual(shape(s.items), ["open", "-", "a", "b", "c", "d", "e", "-", "settings", "check-updates", "-", "quit"]);
    const get = (id: string) => menuItem(s.items, id);
    assert.deepEqual([get("a").label, get("a").closesPanel], ["Журнал…", true]);
    assert.equal(get("b").label, "Уже…");
    assert.deepEqual([get("c").checked, get("c").closesPanel], [true, false]);
    assert.equal(get("d").closesPanel, true);
    assert.deepEqual([get("e").label, get("e").button, get("e").icon], ["Tab here", "primary", "<svg/>"]);
  });

  test("refusals name the broken rule", () => {
    const action = (id: string, extra: Partial<TrayInputItem> = {}): TrayInputItem => ({ id, label: id, ...extra });
    const cases: Array<[string, Partial<TraySnapshotInput>, string]> = [
      ["six actions", { actions: ["a", "b", "c", "d", "e", "f"].map((id) => action(id)) }, "tray: быстрых действий 6, а можно не больше 5"],
      ["blank product", { product: " \t " }, "tray: нет названия продукта"],
      ["a fixed id", { actions: [action("settings")] }, "tray: id «settings» повторяется"],
      ["a repeated child id", { actions: [action("m", { kind: "submenu", items: [action("open")] })] }, "tray: id «open» повторяется"],
      ["no id", { actions: [action("")] }, "tray: у пункта нет id"],
      ["a blank label", { actions: [action("x", { label: "\u0001" })] }, "tray: у пункта «x» нет подписи"],
      ["a nested submenu", { actions: [action("m", { kind: "submenu", items: [action("n", { kind: "submenu", items: [action("o")] })] })] }, "tray: подменю «n» внутри подменю — глубже одного уровня нельзя"],
      ["an empty submenu", { actions: [action("m", { kind: "submenu", items: [] })] }, "tray: подменю «m» без пунктов"],
      ["children of an action", { actions: [action("m", { items: [action("n")] })] }, "tray: пункты у «m», а это не подменю"],
      ["41 items", { actions: [action("m", { kind: "submenu", items: Array.from({ length: 36 }, (_, i) => action(`c${i}`)) })] }, "tray: пунктов вместе с подменю больше 40 — меню трея не главное окно"],
      ["a separator in a submenu", { actions: [action("m", { kind: "submenu", items: [action("s", { kind: "separator" as never })] })] }, "tray: у пункта «s» неизвестный вид «separator»"],
    ];
    for (const [name, input, message] of cases) assert.throws(() => buildTraySnapshot({ ...base, ...input }), { name: "RangeError", message }, name);
    assert.doesNotThrow(() => buildTraySnapshot({ ...base, actions: [action("m", { kind: "submenu", items: Array.from({ length: 35 }, (_, i) => action(`c${i}`)) })] }));
    assert.throws(() => buildTraySnapshot({ ...base, lang: "de" as never }), { message: "язык de не входит в ru, en" });
  });

  test("texts are cleaned and shortened by code point, the tooltip by UTF-16 unit", () => {
    const s = buildTraySnapshot({
      ...base,
      product: "П".repeat(200),
      status: { text: "s".repeat(125) + "😀" + "t".repeat(10), tone: "warning" },
      actions: [{ id: "x", label: "😀".repeat(170) }, { id: "y", label: "a\ud800b\u0085c" }],
    });
    assert.equal(s.product, "П".repeat(159) + "…");
    assert.equal(Array.from(menuItem(s.items, "x").label).length, 160);
    assert.equal(menuItem(s.items, "y").label, "a\ufffdb c");
    assert.equal(s.statusLine, s.product, "the status line is shortened too");
    assert.deepEqual(s.status, { text: "s".repeat(125) + "😀" + "t".repeat(10), tone: "warning" });
    const tooltip = buildTraySnapshot({ ...base, product: "Q", status: { text: "s".repeat(121) + "😀" + "t".repeat(10) } }).tooltip;
    // "Q — " is 4 units, so the 126th unit is the first half of the emoji
    assert.equal(tooltip, "Q — " + "s".repeat(121) + "…");
    assert.equal(buildTraySnapshot({ ...base, product: "Q", status: { text: "s".repeat(130) } }).tooltip.length, 127);
  });

  test("the quit confirmation takes the page's own text, cleaned but not shortened", () => {
    const text = "Долго. ".repeat(40) + "\n";
    const s = buildTraySnapshot({ ...base, confirmQuit: { text } });
    assert.equal(s.confirmQuit, true);
    assert.deepEqual(s.quitConfirm, { title: "Выйти из Quorvel?", text: text.replace("\n", " "), confirm: "Выйти", cancel: "Отмена" });
    assert.equal(buildTraySnapshot({ ...base, confirmQuit: true }).quitConfirm?.text, "Quorvel перестанет работать в фоне до следующего запуска.");
    assert.equal(buildTraySnapshot(base).quitConfirm, undefined);
  });

  test("panel rows and which choices close the panel", () => {
    const item = (id: string, extra: Partial<TrayMenuItem> = {}) => ({ id, kind: "action", label: id, enabled: true, closesPanel: false, ...extra }) as TrayMenuItem;
    const sep = { kind: "separator" } as const;
    const rows = trayPanelRows([item("a"), item("b", { button: true }), item("c", { button: "primary" }), sep, item("d", { button: true }), item("e")]);
    assert.deepEqual(rows.map((r) => (r.type === "buttons" ? r.items.map((i) => i.id).join("+") : r.type === "item" ? r.item.id : "-")), ["a", "b+c", "-", "d", "e"]);

    const bare = (extra: Record<string, unknown>) => ({ kind: "action", label: "x", enabled: true, ...extra }) as unknown as TrayMenuItem;
    const cases: Array<[Record<string, unknown>, boolean]> = [
      [{ id: "q", closesPanel: false, kind: "danger" }, false],
      [{ id: "open" }, true],
      [{ id: "check-updates" }, true],
      [{ id: "x", kind: "danger" }, true],
      [{ id: "x", label: "More…" }, true],
      [{ id: "x" }, false],
    ];
    for (const [extra, closes] of cases) assert.equal(closesPanelFor(bare(extra)), closes, JSON.stringify(extra));
  });
});

describe("shared tray snapshot fixtures", () => {
  test("the files are what the builder makes now", () => {
    const expected = fixtureFiles();
    assert.deepEqual(listFixtureFolder().sort(), [...expected.keys()].sort(), "run: cd ui && node --import tsx tools/trayFixtures.ts");
    for (const [path, content] of expected) assert.equal(readFileSync(join(fixtureFolder, path), "utf8"), content, `${path} is stale: run tools/trayFixtures.ts`);
  });

  test("valid snapshots pass the native checks and each invalid one breaks its own rule", () => {
    for (const [path, content] of fixtureFiles()) {
      if (!path.endsWith(".json")) continue;
      const result = nativeCheck(JSON.parse(content));
      if (path.startsWith("valid/")) assert.equal(result, null, path);
      else {
        const rule = path.slice("invalid/".length, -".json".length);
        const message = invalidMutations.find(([r]) => r === rule)![1];
        assert.equal(result, message, path);
      }
    }
  });
});
