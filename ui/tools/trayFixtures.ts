// The tray menu snapshots shared with the native validator's tests:
//   valid/<name>.json    what buildTraySnapshot makes of the inputs below;
//   invalid/<rule>.json  a valid snapshot broken in one way the native side refuses;
//   README.md            the layout and each refusal's message.
// Writes them into tests/fixtures/tray_snapshots:
//   node --import tsx tools/trayFixtures.ts
import { mkdirSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { buildTraySnapshot, type TrayInputItem, type TraySnapshotInput } from "../brand/tray/snapshot.ts";

export const fixtureFolder = resolve(dirname(fileURLToPath(import.meta.url)), "../../tests/fixtures/tray_snapshots");

const mainPage = (lang: "ru" | "en", closeToTray: boolean): TraySnapshotInput => ({
  product: "Quorvel",
  lang,
  checkUpdates: true,
  confirmQuit: false,
  closeToTray,
});

const plus = '<svg viewBox="0 0 24 24"><path d="M12 5v14M5 12h14" stroke="currentColor"/></svg>';

const quickActions: TrayInputItem[] = [
  { id: "pause", kind: "check", label: "Не беспокоить", checked: true, button: true },
  { id: "new-server", label: "Add server", icon: plus, button: "primary", opensWindow: true },
  {
    id: "servers",
    kind: "submenu",
    label: "Серверы",
    icon: "app-window",
    items: [
      { id: "srv-1", label: "home\tlab" },
      { id: "srv-2", kind: "check", label: "vps.example", enabled: false },
      { id: "srv-forget", kind: "danger", label: "Забыть все" },
    ],
  },
  { id: "logs", label: "Журнал…", opensWindow: true },
  { id: "disconnect", kind: "danger", label: "Отключить всё", closesPanel: false },
];

// 4 standard items, 4 quick actions and a submenu of 32: 40 items in all.
const fortyItems: TrayInputItem[] = [
  ...["a", "b", "c", "d"].map((id) => ({ id, label: `Action ${id}` })),
  { id: "many", kind: "submenu", label: "Many", items: Array.from({ length: 31 }, (_, i) => ({ id: `child-${i}`, label: `Child ${i}` })) },
];

export const validInputs: Readonly<Record<string, TraySnapshotInput>> = {
  "main-page-ru": mainPage("ru", true),
  "main-page-en": mainPage("en", false),
  "no-check-updates-ru": { ...mainPage("ru", true), checkUpdates: false },
  "quick-actions-en": { ...mainPage("en", true), actions: quickActions, icons: { quit: "power", settings: plus } },
  "status-and-confirm-ru": { ...mainPage("ru", true), status: { text: "2 сервера в сети", tone: "success" }, confirmQuit: true },
  "own-confirm-text-en": { ...mainPage("en", true), confirmQuit: { text: "Servers stay up.\nOnly this window ends." } },
  "forty-items-en": { ...mainPage("en", true), actions: fortyItems },
  "long-texts-ru": {
    ...mainPage("ru", true),
    product: "Кворвел ".repeat(25),
    status: { text: "x".repeat(115) + "😀".repeat(10) },
    actions: [
      { id: "long", label: "Д".repeat(200) },
      { id: "cyrillic-160", label: "Ж".repeat(160) },
      { id: "controls", label: "a\u0000b\u0085c\u007f\ud800d" },
    ],
  },
};

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type Mutation = (snapshot: { [key: string]: Json }) => void;
type Item = { [key: string]: Json };

const items = (s: { [key: string]: Json }) => s.items as Item[];

// Each broken from "quick-actions-en" unless named otherwise.
export const invalidMutations: ReadonlyArray<[rule: string, message: string, mutate: Mutation]> = [
  ["version-not-1", "версия снимка 2, а нужна 1", (s) => void (s.version = 2)],
  ["language-upper-case", "язык RU — не ru и не en", (s) => void (s.language = "RU")],
  ["product-blank", "название продукта: пусто", (s) => void (s.product = "\u00a0 ")],
  ["tooltip-longer-than-160", "подсказка значка: длиннее 160 знаков", (s) => void (s.tooltip = "q".repeat(161))],
  ["status-line-empty", "строка состояния: пусто", (s) => void (s.statusLine = "")],
  ["status-line-control-characters", "строка состояния: управляющие символы", (s) => void (s.statusLine = "a\tb")],
  ["no-items", "в меню нет пунктов", (s) => void (s.items = [])],
  ["first-not-open-action", "первым должен быть «open»", (s) => void (items(s)[0]!.kind = "check")],
  ["last-not-quit-danger", "последним должен быть «quit»", (s) => void (items(s).at(-1)!.kind = "action")],
  ["two-separators-in-a-row", "два разделителя подряд", (s) => void items(s).splice(1, 0, { kind: "separator" })],
  ["separator-in-submenu", "разделитель в подменю", (s) => void (items(s).find((i) => i.kind === "submenu")!.items as Item[]).push({ kind: "separator" })],
  ["id-repeated-in-submenu", "id «pause» пустой или повторяется", (s) => void ((items(s).find((i) => i.kind === "submenu")!.items as Item[])[0]!.id = "pause")],
  ["id-empty", "id «» пустой или повторяется", (s) => void (items(s)[2]!.id = "")],
  ["label-with-tab", "подпись «logs»: управляющие символы", (s) => void (items(s).find((i) => i.id === "logs")!.label = "Жур\tнал")],
  ["label-longer-than-160", "подпись «logs»: длиннее 160 знаков", (s) => void (items(s).find((i) => i.id === "logs")!.label = "Ж".repeat(161))],
  ["submenu-in-submenu", "подменю «srv-1» внутри подменю", (s) => {
    const child = (items(s).find((i) => i.kind === "submenu")!.items as Item[])[0]!;
    child.kind = "submenu";
    child.items = [{ id: "deeper", kind: "action", label: "Deeper" }];
  }],
  ["submenu-without-items", "подменю «servers» без пунктов", (s) => void (items(s).find((i) => i.kind === "submenu")!.items = [])],
  ["items-on-an-action", "пункты у «logs», а это не подменю", (s) => void (items(s).find((i) => i.id === "logs")!.items = [{ id: "x", kind: "action", label: "X" }])],
  ["six-quick-actions", "быстрых действий 6, а можно не больше 5", (s) => void items(s).splice(-2, 0, { id: "sixth", kind: "action", label: "Sixth" })],
  ["more-than-40-items", "пунктов больше 40", (s) => void (items(s).find((i) => i.kind === "submenu")!.items as Item[]).push(...Array.from({ length: 33 }, (_, n) => ({ id: `more-${n}`, kind: "action", label: "More" })))],
  ["unknown-kind", "не снимок меню", (s) => void (items(s)[2]!.kind = "toggle")],
];

const text = (value: unknown) => JSON.stringify(value, null, 2) + "\n";

const readme = () =>
  [
    "# Tray menu snapshots shared by the page and the native side",
    "",
    "Generated by `ui/tools/trayFixtures.ts` (`cd ui && node --import tsx tools/trayFixtures.ts`); the pages' tests fail when they are stale.",
    "",
    "- `valid/*.json`: snapshots exactly as the page's builder makes them; the native validator must accept every one.",
    "- `invalid/*.json`: a valid snapshot broken in one way; the native validator must refuse each, with this message (for `unknown-kind`, its prefix):",
    "",
    "| File | Message |",
    "|---|---|",
    ...invalidMutations.map(([rule, message]) => `| invalid/${rule}.json | ${message} |`),
    "",
  ].join("\n");

export function fixtureFiles(): Map<string, string> {
  const files = new Map<string, string>([["README.md", readme()]]);
  for (const [name, input] of Object.entries(validInputs)) files.set(`valid/${name}.json`, text(buildTraySnapshot(input)));
  const base = JSON.stringify(buildTraySnapshot(validInputs["quick-actions-en"]!));
  for (const [rule, , mutate] of invalidMutations) {
    const snapshot = JSON.parse(base);
    mutate(snapshot);
    files.set(`invalid/${rule}.json`, text(snapshot));
  }
  return files;
}

export function listFixtureFolder(): string[] {
  const top = readdirSync(fixtureFolder).filter((f) => f.endsWith(".md"));
  return top.concat(["valid", "invalid"].flatMap((sub) => {
    try {
      return readdirSync(join(fixtureFolder, sub)).map((f) => `${sub}/${f}`);
    } catch {
      return [];
    }
  }));
}

function main() {
  for (const sub of ["valid", "invalid"]) rmSync(join(fixtureFolder, sub), { recursive: true, force: true });
  for (const [path, content] of fixtureFiles()) {
    mkdirSync(dirname(join(fixtureFolder, path)), { recursive: true });
    writeFileSync(join(fixtureFolder, path), content);
  }
  console.log(`tray snapshots: ${fixtureFiles().size} files in ${fixtureFolder}`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) main();
