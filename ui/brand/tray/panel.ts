// The tray menu as a panel: a card with the product's mark and name, the menu,
// a submenu view and a quit confirmation. It knows nothing of commands and
// reports through events on its root: "vek-tray-select", "vek-tray-close" and
// "vek-tray-resize". Every text from the snapshot is set as text.
import { isProduct, productByName, productName, renderMark, type ProductId } from "../logo/mark.ts";
import { closesPanelFor, trayPanelRows, TRAY_QUIT, type Snapshot, type TrayItem, type TrayMenuItem } from "./snapshot.ts";
import { sanitizeSvg } from "./svgIcon.ts";

export type TrayView = "menu" | "submenu" | "confirm";
export type TrayCloseReason = "escape" | "select" | "blur";
export type TrayEdge = "top" | "bottom" | "left" | "right";

export interface PanelLayout {
  width: number;
  height: number;
  card: { x: number; y: number; width: number; height: number };
}

export interface TrayPanelOptions {
  icons?: Readonly<Record<string, string>>;
  product?: string;
  invoker?: HTMLElement | null;
}

type FocusNote =
  | { type: "first" }
  | { type: "keep" }
  | { type: "confirm"; action: "cancel" | "confirm" }
  | { type: "back" }
  | { type: "item"; id: string; index: number };

const itemSelector = '[role="menuitem"], [role="menuitemcheckbox"]';
const focusableSelector = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex="0"]';

let panelCounter = 0;

function part<K extends keyof HTMLElementTagNameMap>(tag: K, className: string): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  el.className = className;
  el.setAttribute("data-vek-tray-part", "");
  return el;
}

export class TrayPanel {
  readonly #root: HTMLElement;
  readonly #icons: Readonly<Record<string, string>>;
  readonly #invoker: HTMLElement | null;
  readonly #base: string;
  readonly #card: HTMLElement;
  readonly #ownCard: boolean;
  readonly #header: HTMLElement;
  readonly #list: HTMLElement;
  readonly #sub: HTMLElement;
  readonly #confirm: HTMLElement;
  readonly #iconCache = new Map<string, SVGSVGElement | null>();
  readonly #cleanup: Array<() => void> = [];
  #product: ProductId | null;
  #snapshot: Snapshot | null = null;
  #view: TrayView = "menu";
  #openSubmenu: string | null = null;
  #open = false;
  #lastLayout = "";

  constructor(root: HTMLElement, options: TrayPanelOptions = {}) {
    if (options.product !== undefined && !isProduct(options.product))
      throw new Error(`tray: нет продукта «${options.product}» в logo/products/products.json`);
    this.#root = root;
    this.#icons = options.icons ?? {};
    this.#invoker = options.invoker ?? null;
    this.#product = (options.product as ProductId | undefined) ?? null;
    this.#base = root.id || `vek-tray-${++panelCounter}`;

    root.classList.add("vek-tray-panel");
    const existing = Array.from(root.children).find((c) => c.classList.contains("vek-tray-panel__card")) as HTMLElement | undefined;
    this.#ownCard = !existing;
    this.#card = existing ?? part("div", "vek-tray-panel__card");
    if (!existing) root.append(this.#card);
    this.#header = part("div", "vek-tray-panel__header");
    const extra = this.#card.querySelector(":scope > .vek-tray-panel__extra");
    this.#card.insertBefore(this.#header, extra ?? this.#card.firstChild);
    this.#list = part("div", "vek-tray-panel__list");
    this.#list.setAttribute("role", "menu");
    this.#list.tabIndex = -1;
    this.#sub = part("div", "vek-tray-panel__sub");
    this.#sub.hidden = true;
    this.#confirm = part("div", "vek-tray-panel__confirm");
    this.#confirm.hidden = true;
    this.#card.append(this.#list, this.#sub, this.#confirm);
    root.setAttribute("data-view", "menu");

    const on = <T extends Event>(target: EventTarget, type: string, fn: (e: T) => void, capture = false) => {
      target.addEventListener(type, fn as EventListener, capture);
      this.#cleanup.push(() => target.removeEventListener(type, fn as EventListener, capture));
    };
    on<KeyboardEvent>(root, "keydown", (e) => this.#onKey(e, false));
    on<KeyboardEvent>(window, "keydown", (e) => this.#onKey(e, true));
    on<MouseEvent>(root, "click", (e) => this.#onClick(e));
    on<PointerEvent>(root, "pointermove", (e) => this.#onPointerMove(e));
    on<FocusEvent>(root, "focusin", (e) => this.#onFocusIn(e));
    on<FocusEvent>(root, "focusout", (e) => this.#onFocusOut(e));
    on<MouseEvent>(root, "contextmenu", (e) => e.preventDefault());
    on<PointerEvent>(document, "pointerdown", (e) => this.#onOutsidePress(e), true);
    on<FocusEvent>(window, "blur", () => this.close("blur"));
    const observer = new ResizeObserver(() => {
      if (this.#open) this.#reportLayout();
    });
    observer.observe(root);
    observer.observe(this.#card);
    this.#cleanup.push(() => observer.disconnect());
  }

  get isOpen(): boolean {
    return this.#open;
  }
  get view(): TrayView {
    return this.#view;
  }
  get snapshot(): Snapshot | null {
    return this.#snapshot;
  }
  get product(): string | null {
    return this.#product ?? (this.#snapshot ? (productByName(this.#snapshot.product) ?? null) : null);
  }
  set product(id: string) {
    if (!isProduct(id)) throw new Error(`tray: нет продукта «${id}» в logo/products/products.json`);
    this.#product = id;
    if (this.#snapshot) this.#buildHeader(this.#snapshot);
  }

  render(snapshot: Snapshot): void {
    const note = this.#noteFocus();
    this.#snapshot = snapshot;
    this.#root.lang = snapshot.language;
    this.#buildHeader(snapshot);
    this.#fillList(this.#list, snapshot.items, "menu");
    if (this.#view === "submenu") {
      const item = this.#openSubmenu === null ? undefined : this.#find(this.#openSubmenu);
      if (item?.kind === "submenu") this.#buildSubmenu(item);
      else this.#setView("menu");
    }
    this.#buildConfirm(snapshot);
    if (this.#view === "confirm" && !snapshot.quitConfirm) this.#setView("menu");
    this.#markExpanded();
    if (this.#open) {
      this.#restoreFocus(note);
      this.#reportLayout();
    }
  }

  show(options: { keyboard?: boolean; edge?: TrayEdge } = {}): void {
    this.#setView("menu");
    this.#setKeyboard(!!options.keyboard);
    if (options.edge) this.#root.setAttribute("data-edge", options.edge);
    else this.#root.removeAttribute("data-edge");
    this.#root.setAttribute("data-open", "");
    this.#open = true;
    this.#focusItem(this.#items(this.#list)[0]);
    this.#reportLayout();
  }

  setOpen(open: boolean, options: { keyboard?: boolean; edge?: TrayEdge } = {}): void {
    if (open) this.show(options);
    else this.close("select");
  }

  close(reason: TrayCloseReason = "escape"): void {
    if (!this.#open) return;
    const focusInside = this.#root.contains(document.activeElement);
    this.#open = false;
    this.#root.removeAttribute("data-open");
    this.#root.removeAttribute("data-keyboard");
    for (const el of this.#root.querySelectorAll("[data-active]")) el.removeAttribute("data-active");
    if (focusInside && this.#invoker && reason !== "blur") this.#invoker.focus();
    this.#emit("vek-tray-close", { reason });
  }

  destroy(): void {
    for (const undo of this.#cleanup.splice(0)) undo();
    this.#header.remove();
    this.#list.remove();
    this.#sub.remove();
    this.#confirm.remove();
    if (this.#ownCard) this.#card.remove();
    this.#open = false;
  }

  // --- building

  #buildHeader(snapshot: Snapshot): void {
    const product = this.product;
    const parts: Node[] = [];
    if (product && isProduct(product)) parts.push(renderMark(product, { variant: "small", size: 16, className: "vek-tray-panel__mark" }));
    const heading = document.createElement("div");
    heading.className = "vek-tray-panel__heading";
    const name = document.createElement("div");
    name.className = "vek-tray-panel__product";
    name.id = `${this.#base}-product`;
    name.textContent = snapshot.product || (product && isProduct(product) ? productName(product) : "");
    heading.append(name);
    if (snapshot.status) {
      const status = document.createElement("div");
      status.className = "vek-tray-panel__status";
      status.id = `${this.#base}-status`;
      if (snapshot.status.tone) {
        const dot = document.createElement("span");
        dot.className = "vek-tray-panel__dot";
        dot.setAttribute("data-tone", snapshot.status.tone);
        dot.setAttribute("aria-hidden", "true");
        status.append(dot);
      }
      status.append(document.createTextNode(snapshot.status.text));
      heading.append(status);
    }
    parts.push(heading);
    this.#header.replaceChildren(...parts);
  }

  #icon(value: string | undefined): SVGSVGElement | null {
    if (value === undefined) return null;
    const text = value.trimStart().startsWith("<") ? value : Object.prototype.hasOwnProperty.call(this.#icons, value) ? this.#icons[value]! : null;
    if (text === null) return null;
    if (!this.#iconCache.has(text)) this.#iconCache.set(text, sanitizeSvg(text));
    return (this.#iconCache.get(text)?.cloneNode(true) as SVGSVGElement | undefined) ?? null;
  }

  #fillList(list: HTMLElement, items: readonly TrayItem[], kind: "menu" | "submenu", title?: string): void {
    if (!list.id) list.id = `${this.#base}-${kind}`;
    if (kind === "menu") {
      list.setAttribute("aria-labelledby", `${this.#base}-product`);
      if (this.#snapshot?.status) list.setAttribute("aria-describedby", `${this.#base}-status`);
      else list.removeAttribute("aria-describedby");
    } else if (title !== undefined) list.setAttribute("aria-label", title);
    const stop = this.#items(list).find((i) => i.tabIndex === 0)?.getAttribute("data-id") ?? null;
    const iconColumn = items.some((i) => i.kind !== "separator" && !i.button && i.icon !== undefined);

    const rows: HTMLElement[] = [];
    for (const row of trayPanelRows(items)) {
      if (row.type === "separator") {
        const sep = document.createElement("div");
        sep.className = "vek-tray-panel__separator";
        sep.setAttribute("role", "separator");
        rows.push(sep);
      } else if (row.type === "item") rows.push(this.#menuItem(row.item, iconColumn));
      else {
        const group = document.createElement("div");
        group.className = "vek-tray-panel__buttons";
        group.setAttribute("role", "group");
        group.append(...row.items.map((item) => this.#buttonItem(item)));
        rows.push(group);
      }
    }
    list.replaceChildren(...rows);
    const all = this.#items(list);
    const target = all.find((i) => i.getAttribute("data-id") === stop) ?? all[0];
    for (const el of all) el.tabIndex = el === target ? 0 : -1;
  }

  #itemBase(el: HTMLElement, item: TrayMenuItem): void {
    el.setAttribute("role", item.kind === "check" ? "menuitemcheckbox" : "menuitem");
    if (item.kind === "check") el.setAttribute("aria-checked", String(!!item.checked));
    el.setAttribute("data-id", item.id);
    el.setAttribute("data-kind", item.kind);
    if (!item.enabled) el.setAttribute("aria-disabled", "true");
    if (item.kind === "submenu") {
      el.setAttribute("aria-haspopup", "menu");
      el.setAttribute("aria-expanded", "false");
      el.setAttribute("aria-controls", `${this.#base}-submenu`);
    }
  }

  #menuItem(item: TrayMenuItem, iconColumn: boolean): HTMLElement {
    const el = document.createElement("div");
    el.className = "vek-tray-panel__item" + (item.kind === "danger" ? " vek-tray-panel__item--danger" : "");
    this.#itemBase(el, item);
    if (iconColumn) {
      const cell = document.createElement("span");
      cell.className = "vek-tray-panel__icon";
      cell.setAttribute("aria-hidden", "true");
      const icon = this.#icon(item.icon);
      if (icon) cell.append(icon);
      el.append(cell);
    }
    const label = document.createElement("span");
    label.className = "vek-tray-panel__label";
    label.textContent = item.label;
    el.append(label);
    if (item.kind === "check") {
      const mark = document.createElement("span");
      mark.className = "vek-tray-panel__check";
      mark.setAttribute("aria-hidden", "true");
      el.append(mark);
    }
    if (item.kind === "submenu") {
      const chevron = document.createElement("span");
      chevron.className = "vek-tray-panel__chevron";
      chevron.setAttribute("aria-hidden", "true");
      el.append(chevron);
    }
    return el;
  }

  #buttonItem(item: TrayMenuItem): HTMLElement {
    const el = document.createElement("button");
    el.type = "button";
    el.className = "vek-tray-panel__button" + (item.button === "primary" ? " vek-tray-panel__button--primary" : "");
    this.#itemBase(el, item);
    el.setAttribute("aria-label", item.label);
    el.title = item.label;
    const icon = this.#icon(item.icon);
    if (icon) el.append(icon);
    return el;
  }

  #buildSubmenu(item: TrayMenuItem): void {
    const back = document.createElement("button");
    back.type = "button";
    back.className = "vek-tray-panel__back";
    back.setAttribute("aria-label", this.#snapshot?.backLabel ?? "");
    back.title = this.#snapshot?.backLabel ?? "";
    const title = document.createElement("div");
    title.className = "vek-tray-panel__subtitle";
    title.textContent = item.label;
    const head = document.createElement("div");
    head.className = "vek-tray-panel__subhead";
    head.append(back, title);
    let list = this.#sub.querySelector<HTMLElement>(".vek-tray-panel__list");
    if (!list) {
      list = document.createElement("div");
      list.className = "vek-tray-panel__list";
      list.setAttribute("role", "menu");
      list.tabIndex = -1;
    }
    this.#fillList(list, item.items ?? [], "submenu", item.label);
    this.#sub.replaceChildren(head, list);
  }

  #buildConfirm(snapshot: Snapshot): void {
    const q = snapshot.quitConfirm;
    if (!q) {
      this.#confirm.replaceChildren();
      this.#confirm.removeAttribute("role");
      return;
    }
    const title = document.createElement("h2");
    title.className = "vek-tray-panel__confirm-title";
    title.id = `${this.#base}-confirm-title`;
    title.textContent = q.title;
    const text = document.createElement("p");
    text.className = "vek-tray-panel__confirm-text";
    text.id = `${this.#base}-confirm-text`;
    text.textContent = q.text;
    const button = (action: "cancel" | "confirm", label: string, variant: string) => {
      const b = document.createElement("button");
      b.type = "button";
      b.className = `vek-btn vek-btn--${variant} vek-btn--sm`;
      b.setAttribute("data-action", action);
      b.textContent = label;
      return b;
    };
    const actions = document.createElement("div");
    actions.className = "vek-tray-panel__confirm-actions";
    actions.append(button("cancel", q.cancel, "secondary"), button("confirm", q.confirm, "danger"));
    this.#confirm.setAttribute("role", "alertdialog");
    this.#confirm.setAttribute("aria-labelledby", title.id);
    this.#confirm.setAttribute("aria-describedby", text.id);
    this.#confirm.replaceChildren(title, text, actions);
  }

  // --- views and focus

  #setView(view: TrayView): void {
    if (view === "submenu" && this.#view === "menu") this.#sub.style.setProperty("min-height", `${this.#list.offsetHeight}px`);
    if (view === "menu") {
      this.#openSubmenu = null;
      this.#sub.replaceChildren();
      this.#sub.style.removeProperty("min-height");
    }
    this.#view = view;
    this.#root.setAttribute("data-view", view);
    this.#list.hidden = view !== "menu";
    this.#sub.hidden = view !== "submenu";
    this.#confirm.hidden = view !== "confirm";
    this.#markExpanded();
  }

  #markExpanded(): void {
    for (const el of this.#list.querySelectorAll('[data-kind="submenu"]'))
      el.setAttribute("aria-expanded", String(this.#view === "submenu" && el.getAttribute("data-id") === this.#openSubmenu));
  }

  #activeList(): HTMLElement | null {
    if (this.#view === "menu") return this.#list;
    if (this.#view === "submenu") return this.#sub.querySelector(".vek-tray-panel__list");
    return null;
  }

  #items(list: HTMLElement | null): HTMLElement[] {
    return list ? Array.from(list.querySelectorAll<HTMLElement>(itemSelector)) : [];
  }

  #focus(el: HTMLElement | null | undefined): void {
    if (!el) return;
    el.focus({ preventScroll: true });
    el.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }

  #focusItem(el: HTMLElement | undefined): void {
    this.#focus(el);
  }

  #noteFocus(): FocusNote {
    const active = document.activeElement as HTMLElement | null;
    if (!active || active === document.body) return { type: "first" };
    if (!active.closest("[data-vek-tray-part]") || !this.#root.contains(active)) return { type: "keep" };
    const action = active.getAttribute("data-action");
    if (this.#confirm.contains(active) && (action === "cancel" || action === "confirm")) return { type: "confirm", action };
    if (active.classList.contains("vek-tray-panel__back")) return { type: "back" };
    const item = active.closest<HTMLElement>(itemSelector);
    if (item) {
      const list = item.closest<HTMLElement>(".vek-tray-panel__list");
      return { type: "item", id: item.getAttribute("data-id") ?? "", index: this.#items(list).indexOf(item) };
    }
    return { type: "keep" };
  }

  #restoreFocus(note: FocusNote): void {
    if (note.type === "keep") return;
    if (this.#view === "confirm") {
      const action = note.type === "confirm" ? note.action : "cancel";
      this.#focus(this.#confirm.querySelector<HTMLElement>(`[data-action="${action}"]`));
      return;
    }
    if (this.#view === "submenu" && note.type === "back") {
      this.#focus(this.#sub.querySelector<HTMLElement>(".vek-tray-panel__back"));
      return;
    }
    const items = this.#items(this.#activeList());
    const id = note.type === "item" ? note.id : note.type === "confirm" ? TRAY_QUIT : null;
    let target = id === null ? undefined : items.find((i) => i.getAttribute("data-id") === id);
    if (!target && note.type === "item" && items.length) target = items[Math.min(note.index, items.length - 1)];
    this.#focusItem(target ?? items[0]);
  }

  #find(id: string): TrayMenuItem | undefined {
    const search = (items: readonly TrayItem[]): TrayMenuItem | undefined => {
      for (const item of items) {
        if (item.kind === "separator") continue;
        if (item.id === id) return item;
        const inner = item.items && search(item.items);
        if (inner) return inner;
      }
      return undefined;
    };
    return search(this.#snapshot?.items ?? []);
  }

  #openSubmenuOf(el: HTMLElement): void {
    const item = this.#find(el.getAttribute("data-id") ?? "");
    if (!item || item.kind !== "submenu") return;
    this.#setView("submenu");
    this.#openSubmenu = item.id;
    this.#buildSubmenu(item);
    this.#markExpanded();
    this.#focusItem(this.#items(this.#activeList())[0]);
    this.#reportLayout();
  }

  #back(): void {
    const from = this.#view === "confirm" ? TRAY_QUIT : this.#openSubmenu;
    this.#setView("menu");
    const items = this.#items(this.#list);
    this.#focusItem(items.find((i) => i.getAttribute("data-id") === from) ?? items[0]);
    this.#reportLayout();
  }

  #choose(el: HTMLElement, bySpace: boolean): void {
    if (el.getAttribute("aria-disabled") === "true") return;
    const id = el.getAttribute("data-id") ?? "";
    const kind = el.getAttribute("data-kind");
    if (kind === "submenu") return this.#openSubmenuOf(el);
    if (id === TRAY_QUIT && this.#snapshot?.confirmQuit) {
      this.#setView("confirm");
      this.#focus(this.#confirm.querySelector<HTMLElement>('[data-action="cancel"]'));
      this.#reportLayout();
      return;
    }
    const item = this.#find(id);
    const closes = !item || closesPanelFor(item);
    if (kind === "check") {
      const checked = el.getAttribute("aria-checked") !== "true";
      el.setAttribute("aria-checked", String(checked));
      if (closes && !bySpace) this.close("select");
      this.#emit("vek-tray-select", { id, checked });
      return;
    }
    if (closes) this.close("select");
    this.#emit("vek-tray-select", { id });
  }

  // --- events

  #setKeyboard(on: boolean): void {
    if (on) this.#root.setAttribute("data-keyboard", "");
    else this.#root.removeAttribute("data-keyboard");
  }

  #focusables(): HTMLElement[] {
    return Array.from(this.#root.querySelectorAll<HTMLElement>(focusableSelector)).filter(
      (el) => el.tabIndex >= 0 && el.getClientRects().length > 0 && !el.closest("[hidden]"),
    );
  }

  #onKey(e: KeyboardEvent, fromWindow: boolean): void {
    if (!this.#open || e.ctrlKey || e.metaKey || e.altKey) return;
    const target = e.target as HTMLElement | null;
    const inRoot = !!target && this.#root.contains(target);
    if (fromWindow) {
      // keys that reach the window from outside the panel (e.g. the focus is on the body)
      if (inRoot || (target && target !== document.body && target !== document.documentElement)) return;
    } else {
      const onPart = !!target?.closest("[data-vek-tray-part]");
      if (!onPart && ((e.key !== "Tab" && e.key !== "Escape") || e.defaultPrevented)) return;
    }
    if (this.#handleKey(e, target)) {
      e.preventDefault();
      this.#setKeyboard(true);
    }
  }

  #handleKey(e: KeyboardEvent, target: HTMLElement | null): boolean {
    if (e.key === "Tab") {
      const list = this.#focusables();
      if (!list.length) return true;
      const at = list.indexOf(document.activeElement as HTMLElement);
      const next = at < 0 ? (e.shiftKey ? list.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + list.length) % list.length;
      this.#focus(list[next]);
      return true;
    }
    if (e.key === "Escape") {
      if (this.#view === "menu") this.close("escape");
      else this.#back();
      return true;
    }
    if (this.#view === "confirm") return false;
    const items = this.#items(this.#activeList());
    const item = target?.closest<HTMLElement>(itemSelector) ?? null;
    const at = item ? items.indexOf(item) : -1;
    const rtl = getComputedStyle(this.#root).direction === "rtl";
    const forward = rtl ? "ArrowLeft" : "ArrowRight";
    const backward = rtl ? "ArrowRight" : "ArrowLeft";
    const row = item?.closest<HTMLElement>('[role="group"]');
    switch (e.key) {
      case "ArrowDown":
      case "ArrowUp": {
        if (!items.length) return true;
        const step = e.key === "ArrowDown" ? 1 : -1;
        const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
        this.#focusItem(items[next]);
        return true;
      }
      case "Home":
      case "PageUp":
        this.#focusItem(items[0]);
        return true;
      case "End":
      case "PageDown":
        this.#focusItem(items[items.length - 1]);
        return true;
      case "Enter":
      case " ":
        if (!item) return true;
        if (item.getAttribute("data-kind") === "submenu") this.#openSubmenuOf(item);
        else this.#choose(item, e.key === " ");
        return true;
    }
    if (e.key === forward) {
      if (item?.getAttribute("data-kind") === "submenu") this.#openSubmenuOf(item);
      else if (row && item) this.#focus(this.#items(row)[this.#items(row).indexOf(item) + 1]);
      return true;
    }
    if (e.key === backward) {
      if (row && item) this.#focus(this.#items(row)[this.#items(row).indexOf(item) - 1]);
      else if (this.#view === "submenu") this.#back();
      return true;
    }
    return false;
  }

  #onClick(e: MouseEvent): void {
    const target = e.target as HTMLElement;
    if (e.detail > 0) this.#setKeyboard(false);
    if (target.closest(".vek-tray-panel__back")) return this.#back();
    const action = target.closest<HTMLElement>("[data-action]")?.getAttribute("data-action");
    if (action === "cancel") return this.#back();
    if (action === "confirm") {
      this.close("select");
      this.#emit("vek-tray-select", { id: TRAY_QUIT });
      return;
    }
    const item = target.closest<HTMLElement>(itemSelector);
    if (item && this.#root.contains(item)) this.#choose(item, false);
  }

  #onPointerMove(e: PointerEvent): void {
    if (e.pointerType === "touch") return;
    const item = (e.target as HTMLElement).closest<HTMLElement>(itemSelector);
    if (!item || item === document.activeElement) return;
    this.#setKeyboard(false);
    this.#focus(item);
  }

  #onFocusIn(e: FocusEvent): void {
    const item = (e.target as HTMLElement).closest<HTMLElement>(itemSelector);
    const list = item?.closest<HTMLElement>(".vek-tray-panel__list");
    if (!item || !list) return;
    for (const el of this.#items(list)) {
      el.tabIndex = el === item ? 0 : -1;
      if (el === item) el.setAttribute("data-active", "");
      else el.removeAttribute("data-active");
    }
  }

  #onFocusOut(e: FocusEvent): void {
    const next = e.relatedTarget as Node | null;
    if (!next || this.#root.contains(next) || (this.#invoker && this.#invoker.contains(next))) return;
    this.close("blur");
  }

  #onOutsidePress(e: PointerEvent): void {
    if (!this.#open) return;
    const target = e.target as Node;
    if (this.#card.contains(target) || (this.#invoker && this.#invoker.contains(target))) return;
    this.close("blur");
  }

  // Layout boxes, not client rectangles: the opening motion scales the card.
  #reportLayout(): void {
    const list = this.#activeList();
    const overflow = list && this.#view !== "confirm" ? Math.max(0, list.scrollHeight - list.clientHeight) : 0;
    const root = this.#root.getBoundingClientRect();
    const layout: PanelLayout = {
      width: Math.ceil(root.width),
      height: Math.ceil(root.height + overflow),
      card: {
        x: Math.round(this.#card.offsetLeft),
        y: Math.round(this.#card.offsetTop),
        width: Math.ceil(this.#card.offsetWidth),
        height: Math.ceil(this.#card.offsetHeight + overflow),
      },
    };
    const text = JSON.stringify(layout);
    if (text === this.#lastLayout || layout.width === 0) return;
    this.#lastLayout = text;
    this.#emit("vek-tray-resize", layout);
  }

  #emit(type: string, detail: unknown): void {
    this.#root.dispatchEvent(new CustomEvent(type, { bubbles: true, detail }));
  }
}
