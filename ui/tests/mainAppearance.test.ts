import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { createAppearanceStore, type KeyValueStorage } from "../brand/appearanceStore.ts";
import { createDesktopPreferences } from "../main/appearance/desktopPreferences.ts";
import { createLanguageStore } from "../main/appearance/languageStore.ts";
import { migrateAppearance, storedLegacyRecord } from "../main/appearance/migration.ts";
import { mirrorLanguage, snapshotText, startAppearanceMirror } from "../main/appearance/mirror.ts";
import { isOutdated } from "../main/servers/outdated.ts";
import { trayMenu } from "../main/app/tray.ts";

function memoryStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  const storage: KeyValueStorage = { get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v) };
  return { storage, map };
}

function fakeRoot() {
  const attrs = new Map<string, string>();
  return {
    attrs,
    root: { setAttribute: (n: string, v: string) => attrs.set(n, v), removeAttribute: (n: string) => attrs.delete(n) } as unknown as Element,
  };
}

function store(storage: KeyValueStorage, dark = false) {
  const { root, attrs } = fakeRoot();
  const target = new EventTarget();
  const query = Object.assign(new EventTarget(), { matches: dark }) as unknown as MediaQueryList;
  return { s: createAppearanceStore({ prefix: "qvr", storage, root, target, darkQuery: query }), attrs, target };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("appearance at start", () => {
  test("migration and the motion reset", async () => {
    const cases: Array<[string, Record<string, string>, unknown, Record<string, string>, boolean]> = [
      ["first start, nothing anywhere", {}, null, {}, true],
      [
        "the native snapshot fills empty storage; motion restarts as system",
        {},
        { brand: "forest", theme: "dark", motion: "reduced", language: "en" },
        { "qvr.brand": "forest", "qvr.theme": "dark", "qvr.motion": "system", "qvr.language": "en" },
        true,
      ],
      ["a stored brand means no migration", { "qvr.brand": "cocoa" }, { brand: "forest" }, { "qvr.brand": "cocoa" }, false],
      ["stored reduced motion becomes system", { "qvr.brand": "cocoa", "qvr.motion": "reduced" }, null, { "qvr.brand": "cocoa", "qvr.motion": "system" }, false],
      [
        "legacy values are normalised; a stored language stays",
        { "qvr.language": "ru" },
        { style: "terminal", brand: "sunset", theme: "blue", language: "en" },
        { "qvr.brand": "toffee", "qvr.theme": "system", "qvr.motion": "system", "qvr.language": "ru" },
        true,
      ],
      ["a language alone writes only the language", {}, { language: "en" }, { "qvr.language": "en" }, true],
      ["an answer that is no object", {}, "forest", {}, true],
      ["an empty brand text is toffee", {}, { brand: "" }, { "qvr.brand": "toffee", "qvr.theme": "system", "qvr.motion": "system" }, true],
    ];
    for (const [name, initial, previous, expected, asked] of cases) {
      const { storage, map } = memoryStorage(initial);
      let reads = 0;
      await migrateAppearance(storage, async () => {
        reads++;
        return previous;
      });
      assert.deepEqual(Object.fromEntries(map), expected, name);
      assert.equal(reads > 0, asked, `${name}: asked`);
    }
  });

  test("a failing read counts as none", async () => {
    const { storage, map } = memoryStorage();
    await migrateAppearance(storage, () => Promise.reject(new Error("no")));
    assert.equal(map.size, 0);
  });

  test("outside the shell the first legacy record in local storage is used", () => {
    const cases: Array<[Record<string, string>, unknown]> = [
      [{ "quorvel.appearance": '{"style":" Glass ","brand":"cocoa"}' }, { style: " Glass ", brand: "cocoa" }],
      [{ "quorvel.appearance": "{not json", "quorvel-appearance": '{"style":"графит"}' }, { style: "графит" }],
      [{ "quorvel.appearance": '{"style":"neon"}', "quorvel-appearance": '{"brand":"forest"}' }, null],
      [{}, null],
    ];
    for (const [values, record] of cases) assert.deepEqual(storedLegacyRecord(memoryStorage(values).storage), record, JSON.stringify(values));
  });
});

describe("appearance store", () => {
  test("writes the three keys together, marks the root and tells subscribers", () => {
    const { storage, map } = memoryStorage({ "qvr.motion": "reduced" });
    const { s, attrs, target } = store(storage);
    assert.deepEqual([...attrs], [["data-brand", "toffee"], ["data-reduce-motion", "true"]]);
    let told = 0;
    let published = 0;
    target.addEventListener("vek-appearance-change", () => published++);
    const stop = s.subscribe(() => told++);
    s.set({ brand: "forest", theme: "dark" });
    assert.deepEqual(Object.fromEntries(map), { "qvr.brand": "forest", "qvr.theme": "dark", "qvr.motion": "reduced" });
    assert.deepEqual(Object.fromEntries(attrs), { "data-brand": "forest", "data-theme": "dark", "data-reduce-motion": "true" });
    assert.deepEqual([told, published], [1, 1]);
    s.set({ brand: "forest" });
    assert.deepEqual([told, published], [1, 1], "the same values change nothing");
    s.set({ brand: "sunset", theme: "nonsense" });
    assert.deepEqual([s.get().brand, s.get().theme], ["toffee", "system"]);
    stop();
  });

  test("a desktop theme change moves only the resolved theme", () => {
    const { storage } = memoryStorage();
    const { root, attrs } = fakeRoot();
    const query = Object.assign(new EventTarget(), { matches: false });
    const s = createAppearanceStore({ prefix: "qvr", storage, root, target: new EventTarget(), darkQuery: query as unknown as MediaQueryList });
    const seen: string[] = [];
    s.subscribe((st) => seen.push(st.resolvedTheme));
    attrs.clear();
    query.matches = true;
    query.dispatchEvent(new Event("change"));
    assert.deepEqual(seen, ["dark"]);
    assert.equal(attrs.size, 0, "the root is not rewritten");
  });

  test("another window's writes are read once, 50 ms after the first event", async () => {
    const { storage, map } = memoryStorage();
    const { s, target } = store(storage);
    const seen: string[] = [];
    s.subscribe((st) => seen.push(st.brand));
    map.set("qvr.brand", "cocoa");
    for (const key of ["qvr.brand", "qvr.theme", "qvr.motion"]) target.dispatchEvent(Object.assign(new Event("storage"), { key }));
    target.dispatchEvent(Object.assign(new Event("storage"), { key: "other" }));
    await new Promise((r) => setTimeout(r, 80));
    assert.deepEqual(seen, ["cocoa"]);
  });
});

describe("mirror to the native side", () => {
  function mirrorRig(initial: Record<string, string> = {}) {
    const { storage } = memoryStorage(initial);
    const { s } = store(storage);
    const language = createLanguageStore(storage);
    const sent: string[] = [];
    const pending: Array<{ resolve: () => void; reject: (e: unknown) => void }> = [];
    const reported: unknown[] = [];
    startAppearanceMirror({
      appearance: s,
      language,
      storage,
      save: (json) => {
        sent.push(json);
        return new Promise<void>((resolve, reject) => pending.push({ resolve, reject }));
      },
      report: (e) => reported.push(e),
    });
    return { s, language, sent, pending, reported };
  }

  test("the first start sends defaults with nothing chosen", async () => {
    const { sent } = mirrorRig();
    await settle();
    assert.deepEqual(sent.map((t) => JSON.parse(t)), [
      { version: 1, brand: "toffee", theme: "system", resolvedTheme: "light", motion: "system", language: "ru", windowBackground: "#FBF6F0", chosen: [] },
    ]);
  });

  test("changes in one turn give one write; a change during a write is sent once after it", async () => {
    const { s, language, sent, pending } = mirrorRig();
    await settle();
    pending.shift()!.resolve();
    await settle();
    s.set({ brand: "cocoa" });
    s.set({ theme: "dark" });
    await settle();
    assert.equal(sent.length, 2);
    assert.deepEqual(JSON.parse(sent[1]!), {
      version: 1, brand: "cocoa", theme: "dark", resolvedTheme: "dark", motion: "system", language: "ru", windowBackground: "#161210",
      chosen: ["brand", "theme", "motion"],
    });
    language.set("en");
    s.set({ brand: "forest" });
    await settle();
    assert.equal(sent.length, 2, "waits for the write in flight");
    pending.shift()!.resolve();
    await settle();
    assert.equal(sent.length, 3);
    assert.equal(JSON.parse(sent[2]!).language, "en");
    assert.equal(JSON.parse(sent[2]!).windowBackground, "#10130E");
    pending.shift()!.resolve();
    s.set({ brand: "forest" });
    await settle();
    assert.equal(sent.length, 3, "re-selecting the current values sends nothing");
  });

  test("a failed write is reported and not retried until the snapshot changes", async () => {
    const { s, sent, pending, reported } = mirrorRig();
    await settle();
    pending.shift()!.reject({ code: "APPEARANCE_IO", message: "disk" });
    await settle();
    assert.equal(reported.length, 1);
    assert.equal(sent.length, 1);
    s.set({ theme: "light" });
    await settle();
    assert.equal(sent.length, 2);
  });

  test("language tags are reduced to ru, en or system", () => {
    const cases: Array<[string, string]> = [["ru", "ru"], ["en-US", "en"], ["EN_gb", "en"], ["ru.UTF-8", "ru"], ["de", "system"], ["", "system"]];
    for (const [tag, sent] of cases) assert.equal(mirrorLanguage(tag), sent, tag);
    const state = { brand: "cocoa" as const, theme: "system" as const, motion: "full" as const, resolvedTheme: "dark" as const };
    assert.equal(JSON.parse(snapshotText(state, "en-US")).resolvedTheme, "dark");
  });
});

describe("desktop preferences and the tray menu", () => {
  test("absent values mean tray and minimised; anything but \"true\" is false", () => {
    const cases: Array<[Record<string, string>, string, boolean]> = [
      [{}, "tray", true],
      [{ "qvr.onClose": "quit", "qvr.autostartMinimized": "true" }, "quit", true],
      [{ "qvr.onClose": "other", "qvr.autostartMinimized": "yes" }, "tray", false],
    ];
    for (const [values, onClose, minimized] of cases) {
      const p = createDesktopPreferences(memoryStorage(values).storage).get();
      assert.deepEqual([p.onClose, p.autostartMinimized], [onClose, minimized], JSON.stringify(values));
    }
  });

  test("a change writes both keys and tells subscribers once; the menu follows close-to-tray", () => {
    const { storage, map } = memoryStorage();
    const prefs = createDesktopPreferences(storage);
    let told = 0;
    prefs.subscribe(() => told++);
    prefs.set({ onClose: "tray" });
    assert.equal(told, 0);
    prefs.set({ onClose: "quit" });
    assert.deepEqual(Object.fromEntries(map), { "qvr.onClose": "quit", "qvr.autostartMinimized": "true" });
    assert.equal(told, 1);
    const menu = trayMenu("en", prefs.get());
    assert.equal(menu.closeToTray, false);
    assert.equal(menu.language, "en");
    assert.deepEqual(menu.items.filter((i) => i.kind !== "separator").map((i) => ("id" in i ? i.id : "")), ["open", "settings", "check-updates", "quit"]);
  });
});

describe("outdated agents", () => {
  test("only a newer three-number latest version makes an agent outdated", () => {
    const cases: Array<[string, string, boolean]> = [
      ["0.4.3", "0.4.10", true],
      ["0.4.3-beta", "0.4.3", false],
      ["0.4.3", "1.0.0+build.7", true],
      [" 0.4.3 ", "0.4.4", true],
      ["dev", "0.4.3", false],
      ["0.4.3", "", false],
      ["0.4.3", "0.4", false],
      ["1.2.3", "1.2.2", false],
      ["0.9.9", "0.10.0", true],
    ];
    for (const [have, latest, outdated] of cases) assert.equal(isOutdated(have, latest), outdated, `${have} vs ${latest}`);
  });
});
