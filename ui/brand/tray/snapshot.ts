// The tray menu as the pages describe it: the builder that turns a short
// description into the snapshot sent with tray_set_menu, and the two helpers
// the tray panel reads it with. Texts are cleaned and shortened here so that
// every snapshot passes the native checks.
import type { BrandKey, BrandLanguage } from "../text/catalogue.ts";
import { brandText } from "../text/lookup.ts";

export type TrayItemKind = "action" | "check" | "submenu" | "danger" | "separator";
export type StatusTone = string;

export interface TraySeparator {
  readonly kind: "separator";
}

export interface TrayMenuItem {
  readonly id: string;
  readonly kind: Exclude<TrayItemKind, "separator">;
  readonly label: string;
  readonly enabled: boolean;
  readonly checked?: boolean;
  readonly icon?: string;
  readonly button?: boolean | "primary";
  readonly closesPanel: boolean;
  readonly items?: readonly TrayItem[];
}

export type TrayItem = TraySeparator | TrayMenuItem;

export interface TrayNotice {
  readonly text: string;
  readonly hint: string;
}

export interface TrayQuitConfirm {
  readonly title: string;
  readonly text: string;
  readonly confirm: string;
  readonly cancel: string;
}

// The snapshot sent with tray_set_menu; "status", "quitConfirm", "backLabel"
// and the items' icon, button and closesPanel are read by the tray panel only.
export interface Snapshot {
  readonly version: 1;
  readonly language: BrandLanguage;
  readonly product: string;
  readonly status?: { readonly text: string; readonly tone?: StatusTone };
  readonly statusLine?: string;
  readonly tooltip: string;
  readonly items: readonly TrayItem[];
  readonly confirmQuit: boolean;
  readonly quitConfirm?: TrayQuitConfirm;
  readonly closeToTray: boolean;
  readonly notice: TrayNotice;
  readonly backLabel: string;
}

export interface TrayInputItem {
  id: string;
  kind?: Exclude<TrayItemKind, "separator">;
  labelKey?: BrandKey;
  label?: string;
  enabled?: boolean;
  checked?: boolean;
  icon?: string;
  button?: boolean | "primary";
  opensWindow?: boolean;
  closesPanel?: boolean;
  items?: TrayInputItem[];
}

export type StandardItem = "open" | "settings" | "checkUpdates" | "quit";

export interface TraySnapshotInput {
  product: string;
  lang: BrandLanguage;
  actions?: TrayInputItem[];
  checkUpdates: boolean;
  confirmQuit: boolean | { text: string };
  closeToTray: boolean;
  status?: { text: string; tone?: StatusTone };
  icons?: Partial<Record<StandardItem, string>>;
}

export const TRAY_OPEN = "open";
export const TRAY_SETTINGS = "settings";
export const TRAY_CHECK_UPDATES = "check-updates";
export const TRAY_QUIT = "quit";
const fixedIds: readonly string[] = [TRAY_OPEN, TRAY_SETTINGS, TRAY_CHECK_UPDATES, TRAY_QUIT];

const maxQuickActions = 5;
const maxItems = 40;
const maxLabel = 160;
const maxTooltipUnits = 127;
const ellipsis = "…";
const inputKinds: readonly string[] = ["action", "check", "submenu", "danger"];

const separator: TraySeparator = Object.freeze({ kind: "separator" });

const fail = (message: string): never => {
  throw new RangeError(message);
};

// Control characters become spaces and unpaired surrogates U+FFFD.
export function cleanTrayText(text: string): string {
  return text.replace(/[\u0000-\u001f\u007f-\u009f]/g, " ").replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd");
}

export function trayLabel(text: string): string {
  const points = Array.from(cleanTrayText(text));
  return points.length > maxLabel ? points.slice(0, maxLabel - 1).join("") + ellipsis : points.join("");
}

export function trayTooltip(text: string): string {
  if (text.length <= maxTooltipUnits) return text;
  let end = maxTooltipUnits - 1;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return text.slice(0, end) + ellipsis;
}

interface StandardItemSpec {
  id: string;
  key: BrandKey;
  icon: string;
  kind: "action" | "danger";
  opensWindow: boolean;
}

const standard: Record<StandardItem, StandardItemSpec> = {
  open: { id: TRAY_OPEN, key: "tray.open", icon: "app-window", kind: "action", opensWindow: false },
  settings: { id: TRAY_SETTINGS, key: "tray.settings", icon: "settings", kind: "action", opensWindow: true },
  checkUpdates: { id: TRAY_CHECK_UPDATES, key: "tray.checkUpdates", icon: "refresh-cw", kind: "action", opensWindow: true },
  quit: { id: TRAY_QUIT, key: "tray.quit", icon: "power", kind: "danger", opensWindow: false },
};

function standardItem(which: StandardItem, icons: TraySnapshotInput["icons"]): TrayInputItem {
  const s = standard[which];
  // the open and quit items close the panel although they open no window
  return { id: s.id, kind: s.kind, labelKey: s.key, icon: icons?.[which] ?? s.icon, opensWindow: s.opensWindow, closesPanel: true };
}

function checkItems(groups: TrayInputItem[][]): void {
  const ids = new Set<string>();
  let count = 0;
  const check = (item: TrayInputItem, nested: boolean) => {
    if (typeof item.id !== "string" || item.id === "") fail("tray: у пункта нет id");
    if (ids.has(item.id)) fail(`tray: id «${item.id}» повторяется`);
    ids.add(item.id);
    if (++count > maxItems) fail("tray: пунктов вместе с подменю больше 40 — меню трея не главное окно");
    // Only the builder places separators; one given as an item could stand
    // inside a submenu or next to another, which the native menu refuses.
    if (item.kind !== undefined && !inputKinds.includes(item.kind)) fail(`tray: у пункта «${item.id}» неизвестный вид «${String(item.kind)}»`);
    if (item.labelKey === undefined && cleanTrayText(item.label ?? "").trim() === "") fail(`tray: у пункта «${item.id}» нет подписи`);
    if (item.kind === "submenu") {
      if (nested) fail(`tray: подменю «${item.id}» внутри подменю — глубже одного уровня нельзя`);
      if (!item.items?.length) fail(`tray: подменю «${item.id}» без пунктов`);
    } else if (item.items?.length) {
      fail(`tray: пункты у «${item.id}», а это не подменю`);
    }
    for (const child of item.items ?? []) check(child, true);
  };
  for (const group of groups) for (const item of group) check(item, false);
}

function outputItem(item: TrayInputItem, lang: BrandLanguage, product: string): TrayMenuItem {
  let label = item.labelKey !== undefined ? brandText(lang, item.labelKey, { product }) : (item.label ?? "");
  if (item.opensWindow && !label.endsWith(ellipsis)) label += ellipsis;
  const kind = item.kind ?? "action";
  const out: Record<string, unknown> = { id: item.id, kind, label: trayLabel(label), enabled: item.enabled ?? true };
  if (kind === "check") out.checked = Boolean(item.checked);
  if (item.icon !== undefined) out.icon = item.icon;
  if (item.button !== undefined) out.button = item.button;
  out.closesPanel = item.closesPanel ?? (item.opensWindow === true || kind === "danger");
  if (kind === "submenu") out.items = Object.freeze((item.items ?? []).map((child) => outputItem(child, lang, product)));
  return Object.freeze(out) as unknown as TrayMenuItem;
}

export function buildTraySnapshot(input: TraySnapshotInput): Snapshot {
  const { lang } = input;
  const product = trayLabel(input.product);
  if (product.trim() === "") fail("tray: нет названия продукта");
  const t = (key: BrandKey, params: Record<string, string> = {}) => brandText(lang, key, { product, ...params });

  let status: Snapshot["status"];
  let statusLine: string | undefined;
  if (input.status) {
    const text = trayLabel(input.status.text);
    status = Object.freeze(input.status.tone !== undefined ? { text, tone: input.status.tone } : { text });
    statusLine = trayLabel(t("tray.status", { status: text }));
  }

  const actions = input.actions ?? [];
  if (actions.length > maxQuickActions) fail(`tray: быстрых действий ${actions.length}, а можно не больше ${maxQuickActions}`);
  const groups: TrayInputItem[][] = [
    [standardItem("open", input.icons)],
    actions,
    input.checkUpdates ? [standardItem("settings", input.icons), standardItem("checkUpdates", input.icons)] : [standardItem("settings", input.icons)],
    [standardItem("quit", input.icons)],
  ];
  checkItems(groups);
  const items: TrayItem[] = [];
  for (const group of groups.filter((g) => g.length > 0)) {
    if (items.length) items.push(separator);
    for (const item of group) items.push(outputItem(item, lang, product));
  }

  const confirmQuit = input.confirmQuit === true || (typeof input.confirmQuit === "object" && input.confirmQuit !== null);
  const snapshot: Record<string, unknown> = { version: 1, language: lang, product };
  if (status) snapshot.status = status;
  if (statusLine !== undefined) snapshot.statusLine = statusLine;
  snapshot.tooltip = trayTooltip(statusLine ?? product);
  snapshot.items = Object.freeze(items);
  snapshot.confirmQuit = confirmQuit;
  if (confirmQuit) {
    const own = typeof input.confirmQuit === "object" ? cleanTrayText(input.confirmQuit.text) : undefined;
    snapshot.quitConfirm = Object.freeze({
      title: t("tray.quitConfirm.title"),
      text: own ?? t("tray.quitConfirm.text"),
      confirm: t("tray.quitConfirm.confirm"),
      cancel: t("tray.quitConfirm.cancel"),
    });
  }
  snapshot.closeToTray = Boolean(input.closeToTray);
  snapshot.notice = Object.freeze({ text: t("tray.minimizedNotice"), hint: t("tray.minimizedHint") });
  snapshot.backLabel = t("common.back");
  return Object.freeze(snapshot) as unknown as Snapshot;
}

export type TrayPanelRow =
  | { readonly type: "separator" }
  | { readonly type: "item"; readonly item: TrayMenuItem }
  | { readonly type: "buttons"; readonly items: readonly TrayMenuItem[] };

export function trayPanelRows(items: readonly TrayItem[]): TrayPanelRow[] {
  const rows: Array<TrayPanelRow | { type: "buttons"; items: TrayMenuItem[] }> = [];
  for (const item of items) {
    if (item.kind === "separator") rows.push({ type: "separator" });
    else if (item.button) {
      const last = rows[rows.length - 1];
      if (last?.type === "buttons") (last.items as TrayMenuItem[]).push(item);
      else rows.push({ type: "buttons", items: [item] });
    } else rows.push({ type: "item", item });
  }
  return rows;
}

export function closesPanelFor(item: TrayItem): boolean {
  if (item.kind === "separator") return false;
  if (typeof item.closesPanel === "boolean") return item.closesPanel;
  return fixedIds.includes(item.id) || item.kind === "danger" || item.label.endsWith(ellipsis);
}
