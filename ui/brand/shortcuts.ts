// Keeps the webview's browser shortcuts (reload, print, find, save, view
// source, caret browsing) and its context menu away from an application page,
// except where text is edited or selected.

export type Shortcut = "reload" | "print" | "find" | "save" | "view-source" | "caret-browsing";

type Held = "any" | "held" | "not";

interface Rule {
  shortcut: Shortcut;
  key: string;
  primary: Held;
  shift: Held;
  notOnApple?: boolean;
  notInEditable?: boolean;
}

// Searched in order; the first match wins.
const rules: readonly Rule[] = [
  { shortcut: "reload", key: "F5", primary: "any", shift: "any" },
  { shortcut: "reload", key: "r", primary: "held", shift: "any" },
  { shortcut: "print", key: "p", primary: "held", shift: "any" },
  { shortcut: "find", key: "f", primary: "held", shift: "not" },
  { shortcut: "find", key: "F3", primary: "not", shift: "any" },
  { shortcut: "find", key: "g", primary: "held", shift: "any" },
  { shortcut: "save", key: "s", primary: "held", shift: "not" },
  { shortcut: "view-source", key: "u", primary: "held", shift: "not", notOnApple: true, notInEditable: true },
  { shortcut: "caret-browsing", key: "F7", primary: "not", shift: "not" },
];

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  isComposing?: boolean;
}

// The key as compared: one character lower-cased; on a layout other than
// Latin, the letter of the physical key position.
export function comparedKey(key: string, code: string): string {
  const k = key.length === 1 ? key.toLowerCase() : key;
  if (!/^[a-z]$/.test(k) && /^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
  return k;
}

const holds = (want: Held, down: boolean) => want === "any" || (want === "held") === down;

export function matchShortcut(press: KeyPress, apple: boolean, inEditable: boolean): Shortcut | null {
  if (press.isComposing) return null;
  const primary = apple ? press.metaKey : press.ctrlKey;
  const other = apple ? press.ctrlKey : press.metaKey;
  if (press.altKey || other) return null;
  const key = comparedKey(press.key, press.code);
  for (const rule of rules) {
    if (rule.key !== key || !holds(rule.primary, primary) || !holds(rule.shift, press.shiftKey)) continue;
    if ((rule.notOnApple && apple) || (rule.notInEditable && inEditable)) continue;
    return rule.shortcut;
  }
  return null;
}

export function isApplePlatform(nav: Navigator = navigator): boolean {
  const data = (nav as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  const platform = data?.platform || nav.platform || "";
  return /^(mac|iphone|ipad|ipod)/i.test(platform);
}

const nonTextInputs = new Set(["button", "checkbox", "color", "file", "hidden", "image", "radio", "range", "reset", "submit"]);

function isEditable(node: Node | null): boolean {
  const el = node instanceof Element ? node : (node?.parentElement ?? null);
  return !!el && (el as HTMLElement).isContentEditable;
}

function allowsNativeMenu(node: Node | null): boolean {
  const el = node instanceof Element ? node : (node?.parentElement ?? null);
  if (!el) return false;
  if ((el as HTMLElement).isContentEditable || el.closest("textarea, [data-native-context-menu]")) return true;
  const input = el.closest("input");
  return !!input && !nonTextInputs.has(input.type);
}

function caretIn(range: Range, x: number, y: number): boolean {
  const doc = document as Document & {
    caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null;
    caretRangeFromPoint?: (x: number, y: number) => Range | null;
  };
  const caret = doc.caretPositionFromPoint?.(x, y);
  if (caret) return range.isPointInRange(caret.offsetNode, caret.offset);
  const r = doc.caretRangeFromPoint?.(x, y);
  return !!r && range.isPointInRange(r.startContainer, r.startOffset);
}

function overSelection(event: MouseEvent, target: Node | null): boolean {
  const selection = document.getSelection();
  if (!selection || selection.isCollapsed || selection.toString() === "" || !target) return false;
  for (let i = 0; i < selection.rangeCount; i++) {
    const range = selection.getRangeAt(i);
    if (!range.intersectsNode(target)) continue;
    if (event.button === -1 || caretIn(range, event.clientX, event.clientY)) return true;
  }
  return false;
}

export interface GuardOptions {
  development?: boolean;
  allowContextMenu?: boolean | ((event: MouseEvent) => boolean);
}

export function installShortcutGuard(options: GuardOptions = {}, win: Window = window): () => void {
  const apple = isApplePlatform(win.navigator);
  const match = (e: KeyboardEvent) => matchShortcut(e, apple, isEditable(e.composedPath()[0] as Node | null));
  const onCapture = (e: KeyboardEvent) => {
    if (match(e) === "reload") e.preventDefault();
  };
  // bubble phase: an element that handles the key and stops it keeps it
  const onBubble = (e: KeyboardEvent) => {
    const shortcut = match(e);
    if (shortcut && shortcut !== "reload") e.preventDefault();
  };
  const onContextMenu = (e: MouseEvent) => {
    if (!e.cancelable) return;
    const target = (e.composedPath()[0] as Node | undefined) ?? null;
    if (allowsNativeMenu(target) || overSelection(e, target)) return;
    const extra = options.allowContextMenu;
    if (extra === true || (typeof extra === "function" && extra(e))) return;
    e.preventDefault();
  };
  win.addEventListener("contextmenu", onContextMenu, true);
  if (!options.development) {
    win.addEventListener("keydown", onCapture, true);
    win.addEventListener("keydown", onBubble);
  }
  return () => {
    win.removeEventListener("contextmenu", onContextMenu, true);
    win.removeEventListener("keydown", onCapture, true);
    win.removeEventListener("keydown", onBubble);
  };
}
