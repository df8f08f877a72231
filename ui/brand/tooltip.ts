// One tooltip controller per document: every element with data-vek-tooltip
// gets a small label from its aria-label (or, in overflow mode, from its
// clipped text). The text is set as text, never as markup.

export type TooltipSide = "bottom" | "top";

const showDelay = 500;
const warmWindow = 400;
const hideDelay = 150;

let tooltipCounter = 0;

const collapse = (s: string | null | undefined) => (s ?? "").replace(/\s+/g, " ").trim();

function overflowSource(anchor: HTMLElement): HTMLElement {
  return anchor.querySelector<HTMLElement>("[data-vek-tooltip-source]") ?? anchor;
}

export function tooltipText(anchor: HTMLElement): string {
  if (anchor.getAttribute("data-vek-tooltip") === "overflow") {
    const source = overflowSource(anchor);
    return source.scrollWidth > source.clientWidth + 1 ? collapse(source.textContent) : "";
  }
  return collapse(anchor.getAttribute("aria-label"));
}

function allowedDevice(anchor: HTMLElement): boolean {
  const device = anchor.closest("[data-device]")?.getAttribute("data-device");
  if (device === "desktop") return true;
  if (device === "tablet" || device === "phone") return false;
  return !matchMedia("(pointer: coarse)").matches;
}

function popupOpen(anchor: HTMLElement): boolean {
  const popup = anchor.getAttribute("aria-haspopup");
  return popup !== null && popup !== "false" && anchor.getAttribute("aria-expanded") === "true";
}

export interface TooltipController {
  destroy(): void;
}

export function createTooltipController(options: { side?: TooltipSide } = {}): TooltipController {
  const side = options.side ?? "bottom";
  const tip = document.createElement("div");
  tip.className = "vek-tooltip";
  tip.id = `vek-tooltip-${++tooltipCounter}`;
  tip.setAttribute("role", "tooltip");
  tip.setAttribute("popover", "manual");

  let anchor: HTMLElement | null = null;
  let pending: { el: HTMLElement; timer: ReturnType<typeof setTimeout> } | null = null;
  let hideTimer: ReturnType<typeof setTimeout> | null = null;
  let closedAt = -Infinity;
  let frame = 0;
  const suppressed = new Set<HTMLElement>();
  const observer = new MutationObserver(() => {
    if (anchor) update();
  });

  const isOpen = () => anchor !== null;
  const anchorOf = (target: EventTarget | null) => (target instanceof Element ? target.closest<HTMLElement>("[data-vek-tooltip]") : null);

  const cancelPending = () => {
    if (pending) clearTimeout(pending.timer);
    pending = null;
  };
  const cancelHide = () => {
    if (hideTimer) clearTimeout(hideTimer);
    hideTimer = null;
  };

  function hide(): void {
    cancelPending();
    cancelHide();
    cancelAnimationFrame(frame);
    if (!anchor) return;
    observer.disconnect();
    anchor.removeAttribute("aria-describedby");
    anchor = null;
    closedAt = performance.now();
    if (tip.matches(":popover-open")) tip.hidePopover();
    tip.remove();
  }

  function place(): void {
    if (!anchor) return;
    const a = anchor.getBoundingClientRect();
    // The visible part of the viewport: a scrollbar is no room for a tooltip.
    const viewWidth = document.documentElement.clientWidth;
    const viewHeight = document.documentElement.clientHeight;
    if (a.bottom < 0 || a.top > viewHeight || a.right < 0 || a.left > viewWidth) return hide();
    const style = getComputedStyle(tip);
    const px = (name: string) => parseFloat(style.getPropertyValue(name)) || 0;
    const gap = px("--_gap");
    const edge = px("--_edge");
    const [st, sr, sb, sl] = ["--_safe-top", "--_safe-right", "--_safe-bottom", "--_safe-left"].map(px) as [number, number, number, number];
    tip.style.setProperty("max-width", `${Math.max(0, viewWidth - 2 * edge - sl - sr)}px`);
    const t = tip.getBoundingClientRect();
    const overflow = anchor.getAttribute("data-vek-tooltip") === "overflow";
    const preferred = overflow ? "top" : side;
    const roomBelow = viewHeight - edge - sb - (a.bottom + gap);
    const roomAbove = a.top - gap - edge - st;
    let below = preferred === "bottom";
    if (below && t.height > roomBelow && t.height <= roomAbove) below = false;
    else if (!below && t.height > roomAbove && t.height <= roomBelow) below = true;
    let y = below ? a.bottom + gap : a.top - gap - t.height;
    const rtl = getComputedStyle(anchor).direction === "rtl";
    let x = overflow ? (rtl ? a.right - t.width : a.left) : a.left + a.width / 2 - t.width / 2;
    x = Math.min(Math.max(x, edge + sl), viewWidth - edge - sr - t.width);
    y = Math.min(Math.max(y, edge + st), viewHeight - edge - sb - t.height);
    tip.style.setProperty("left", `${Math.round(x)}px`);
    tip.style.setProperty("top", `${Math.round(y)}px`);
    tip.setAttribute("data-side", below ? "bottom" : "top");
  }

  function update(): void {
    if (!anchor) return;
    const text = tooltipText(anchor);
    if (!text) return hide();
    tip.textContent = text;
    place();
  }

  function show(el: HTMLElement): void {
    cancelPending();
    cancelHide();
    if (suppressed.has(el) || !allowedDevice(el) || popupOpen(el) || !tooltipText(el)) return;
    if (anchor && anchor !== el) hide();
    const host = Array.from(document.querySelectorAll<HTMLDialogElement>("dialog[open]")).filter((d) => d.contains(el)).at(-1) ?? document.body;
    if (tip.parentElement !== host) host.append(tip);
    anchor = el;
    el.setAttribute("aria-describedby", tip.id);
    tip.textContent = tooltipText(el);
    if (!tip.matches(":popover-open")) tip.showPopover();
    place();
    const content = el.getAttribute("data-vek-tooltip") === "overflow";
    observer.observe(el, { attributes: true, attributeFilter: ["aria-label", "data-vek-tooltip"], childList: content, characterData: content, subtree: content });
  }

  function schedule(el: HTMLElement): void {
    cancelPending();
    const warm = isOpen() || performance.now() - closedAt < warmWindow;
    if (warm) return show(el);
    pending = { el, timer: setTimeout(() => show(el), showDelay) };
  }

  function scheduleHide(): void {
    cancelPending();
    cancelHide();
    hideTimer = setTimeout(hide, hideDelay);
  }

  const onPointerOver = (e: PointerEvent) => {
    if (e.pointerType === "touch") return;
    // The pointer is elsewhere now: an element it left gets its tooltip again,
    // also when the leave was never reported (the node under the pointer was
    // replaced, or the element moved away from under it).
    for (const el of suppressed) if (!el.contains(e.target as Node)) suppressed.delete(el);
    if (tip.contains(e.target as Node)) return cancelHide();
    const el = anchorOf(e.target);
    if (!el) return;
    if (el === anchor) return cancelHide();
    if (pending?.el !== el) schedule(el);
  };
  const onPointerOut = (e: PointerEvent) => {
    const from = tip.contains(e.target as Node) ? tip : anchorOf(e.target);
    if (!from) return;
    const to = e.relatedTarget as Node | null;
    if (to && (from.contains(to) || tip.contains(to) || (anchor && anchor.contains(to)))) return;
    if (from !== tip) suppressed.delete(from);
    if (pending?.el === from) cancelPending();
    if (anchor && (from === anchor || from === tip)) scheduleHide();
  };
  const onFocusIn = (e: FocusEvent) => {
    const el = anchorOf(e.target);
    if (!el) return;
    if ((e.target as Element).matches(":focus-visible")) show(el);
    else if (el === anchor) hide();
  };
  const onFocusOut = (e: FocusEvent) => {
    const el = anchorOf(e.target);
    if (!el) return;
    suppressed.delete(el);
    if (el === anchor) hide();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || !anchor) return;
    suppressed.add(anchor);
    hide();
  };
  const onPress = (e: PointerEvent) => {
    if (tip.contains(e.target as Node)) return;
    const el = anchorOf(e.target);
    if (el) suppressed.add(el);
    hide();
  };
  const onScroll = () => {
    if (!anchor) return;
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(place);
  };

  document.addEventListener("pointerover", onPointerOver);
  document.addEventListener("pointerout", onPointerOut);
  document.addEventListener("focusin", onFocusIn);
  document.addEventListener("focusout", onFocusOut);
  document.addEventListener("keydown", onKeyDown);
  document.addEventListener("pointerdown", onPress, true);
  window.addEventListener("scroll", onScroll, true);
  window.addEventListener("resize", hide);

  return {
    destroy() {
      hide();
      observer.disconnect();
      document.removeEventListener("pointerover", onPointerOver);
      document.removeEventListener("pointerout", onPointerOut);
      document.removeEventListener("focusin", onFocusIn);
      document.removeEventListener("focusout", onFocusOut);
      document.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("pointerdown", onPress, true);
      window.removeEventListener("scroll", onScroll, true);
      window.removeEventListener("resize", hide);
    },
  };
}
