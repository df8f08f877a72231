import { Ellipsis } from "lucide-react";
import { Fragment, useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { createAnimator } from "../motion.ts";
import { focusWithoutScroll, isRtl } from "./hooks.ts";
import { typeaheadTarget } from "./typeahead.ts";

export interface MenuItem {
  id?: string;
  label: string;
  icon?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
  onSelect?: () => void;
}

export interface MenuButtonProps {
  label: string;
  title?: string;
  items: readonly MenuItem[];
  triggerClassName?: string;
}

type OpenFocus = "menu" | "first" | "last";

const narrowWindow = 599.98;
const typeaheadPause = 500;

// Places the menu below the trigger when it fits or has at least as much room
// as above, else above; over the trigger when neither side holds its frame and
// three items; aligned to the trigger's end edge unless only the start fits.
function place(menu: HTMLElement, trigger: HTMLElement): void {
  const style = getComputedStyle(menu);
  const px = (name: string) => parseFloat(style.getPropertyValue(name)) || 0;
  const edge = px("--_edge") || 8;
  const gap = px("--_gap") || 4;
  const safe = { top: px("--_safe-top"), right: px("--_safe-right"), bottom: px("--_safe-bottom"), left: px("--_safe-left") };
  const t = trigger.getBoundingClientRect();
  const height = menu.scrollHeight;
  const width = menu.offsetWidth;
  const top = edge + safe.top;
  const bottom = window.innerHeight - edge - safe.bottom;
  const below = bottom - (t.bottom + gap);
  const above = t.top - gap - top;
  const list = menu.querySelector<HTMLElement>('[role="menu"]');
  const firstThree = Array.from(menu.querySelectorAll<HTMLElement>('[role="menuitem"]')).slice(0, 3).reduce((sum, el) => sum + el.offsetHeight, 0);
  const minimum = Math.min(height, menu.offsetHeight - (list?.offsetHeight ?? 0) + firstThree);
  let placement: "below" | "above" | "over";
  let y: number;
  let maxBlock: number;
  if (height <= below || below >= above) {
    placement = "below";
    y = t.bottom + gap;
    maxBlock = below;
  } else {
    placement = "above";
    maxBlock = above;
    y = t.top - gap - Math.min(height, above);
  }
  if (Math.max(below, above) < minimum) {
    placement = "over";
    maxBlock = bottom - top;
    y = Math.min(Math.max(top, t.top), bottom - Math.min(height, maxBlock));
  }
  const rtl = isRtl(trigger);
  const endAligned = rtl ? t.left : t.right - width;
  const startAligned = rtl ? t.right - width : t.left;
  const fits = (x: number) => x >= edge + safe.left && x + width <= window.innerWidth - edge - safe.right;
  let x = fits(endAligned) || !fits(startAligned) ? endAligned : startAligned;
  x = Math.min(Math.max(x, edge + safe.left), window.innerWidth - edge - safe.right - width);
  y = Math.max(y, top);
  menu.style.setProperty("--_top", `${Math.round(y)}px`);
  menu.style.setProperty("--_left", `${Math.round(x)}px`);
  menu.style.setProperty("--_max-block", `${Math.max(0, Math.floor(maxBlock))}px`);
  menu.setAttribute("data-placement", placement);
}

export function MenuButton({ label, title, items, triggerClassName }: MenuButtonProps) {
  const id = useId();
  const triggerRef = useRef<HTMLButtonElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState<OpenFocus | null>(null);
  const [narrow, setNarrow] = useState(false);
  const typed = useRef({ text: "", at: 0 });
  const swallowClick = useRef(false);
  const lastPress = useRef(0);
  const animator = useRef(createAnimator());

  const ordered = [...items.filter((i) => !i.danger), ...items.filter((i) => i.danger)];
  const hasSeparator = ordered.some((i) => i.danger) && ordered.some((i) => !i.danger);
  const itemEls = () => Array.from(listRef.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);

  const close = (returnFocus: boolean) => {
    setOpen(null);
    if (returnFocus) focusWithoutScroll(triggerRef.current);
  };

  useLayoutEffect(() => {
    if (!open) return;
    const panel = panelRef.current!;
    setNarrow(window.innerWidth <= narrowWindow);
    place(panel, triggerRef.current!);
    const list = itemEls();
    focusWithoutScroll(open === "menu" ? listRef.current : open === "first" ? list[0] : list[list.length - 1]);
    void animator.current.play(panel, "popover");
    let frame = 0;
    const again = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        setNarrow(window.innerWidth <= narrowWindow);
        place(panel, triggerRef.current!);
      });
    };
    const onPress = (e: PointerEvent) => {
      if (e.button !== 0) return;
      const target = e.target as Node;
      if (panel.contains(target) || triggerRef.current!.contains(target)) return;
      swallowClick.current = true;
      setOpen(null);
    };
    const onClick = (e: MouseEvent) => {
      if (!swallowClick.current) return;
      swallowClick.current = false;
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener("resize", again);
    window.addEventListener("scroll", again, true);
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("click", onClick, true);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", again);
      window.removeEventListener("scroll", again, true);
      document.removeEventListener("pointerdown", onPress, true);
      // a press outside swallows the click that follows it, even after closing
      setTimeout(() => {
        document.removeEventListener("click", onClick, true);
        swallowClick.current = false;
      }, 0);
    };
  }, [open]);

  useEffect(() => () => animator.current.destroy(), []);

  const choose = (item: MenuItem, el: HTMLElement) => {
    if (item.disabled) return;
    close(true);
    item.onSelect?.();
    el.dispatchEvent(new CustomEvent("vek-menu-select", { bubbles: true, detail: { id: item.id ?? item.label } }));
  };

  const onTriggerClick = (e: React.MouseEvent) => {
    // a click continuing a multi-click of the same press sequence keeps it open
    if (open) {
      if (e.detail > 1 && e.timeStamp - lastPress.current < 500) return;
      return close(true);
    }
    lastPress.current = e.timeStamp;
    setOpen(e.detail === 0 ? "first" : "menu");
  };
  const onTriggerKey = (e: KeyboardEvent) => {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      setOpen(e.key === "ArrowDown" ? "first" : "last");
    }
  };

  const onMenuKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.ctrlKey || e.metaKey) return;
    const list = itemEls();
    const at = list.indexOf(document.activeElement as HTMLElement);
    const move = (i: number) => {
      e.preventDefault();
      focusWithoutScroll(list[i]);
    };
    const typing = typed.current.text !== "" && e.timeStamp - typed.current.at < typeaheadPause;
    switch (e.key) {
      case "ArrowDown":
        return move(at < 0 ? 0 : (at + 1) % list.length);
      case "ArrowUp":
        return move(at < 0 ? list.length - 1 : (at - 1 + list.length) % list.length);
      case "Home":
      case "PageUp":
        return move(0);
      case "End":
      case "PageDown":
        return move(list.length - 1);
      case "Escape":
        e.preventDefault();
        return close(true);
      case "Tab":
        e.preventDefault();
        close(true);
        return;
      case "Enter":
        e.preventDefault();
        if (at >= 0) choose(ordered[at]!, list[at]!);
        return;
    }
    if (e.key === " " && !typing) {
      e.preventDefault();
      if (at >= 0) choose(ordered[at]!, list[at]!);
      return;
    }
    if (e.key.length === 1 && !e.altKey) {
      e.preventDefault();
      const text = (typing ? typed.current.text : "") + e.key;
      typed.current = { text, at: e.timeStamp };
      const target = typeaheadTarget(ordered.map((i) => i.label), at, text);
      if (target >= 0) focusWithoutScroll(list[target]);
    }
  };

  const menu = (
    <div
      ref={listRef}
      id={`${id}-menu`}
      role="menu"
      aria-label={label}
      className="vek-menu__list"
      tabIndex={-1}
      onKeyDown={onMenuKey}
      onPointerMove={(e) => {
        if (e.pointerType === "touch") return;
        const item = (e.target as HTMLElement).closest<HTMLElement>('[role="menuitem"]');
        if (item && item !== document.activeElement) focusWithoutScroll(item);
      }}
      onBlur={(e) => {
        const next = e.relatedTarget as Node | null;
        if (next && !panelRef.current?.contains(next) && next !== triggerRef.current) setOpen(null);
      }}
    >
      {ordered.map((item, i) => (
        <Fragment key={item.id ?? i}>
          {hasSeparator && item.danger && !ordered[i - 1]?.danger && <div role="separator" className="vek-menu__separator" />}
          <div
            role="menuitem"
            tabIndex={-1}
            className={`vek-menu__item${item.danger ? " vek-menu__item--danger" : ""}`}
            aria-disabled={item.disabled || undefined}
            onClick={(e) => choose(item, e.currentTarget)}
          >
            {item.icon !== undefined && (
              <span className="vek-menu__icon" aria-hidden="true">
                {item.icon}
              </span>
            )}
            <span className="vek-menu__label">{item.label}</span>
          </div>
        </Fragment>
      ))}
    </div>
  );

  return (
    <>
      <button
        ref={triggerRef}
        type="button"
        className={["vek-btn", "vek-btn--ghost", "vek-btn--sm", "vek-btn--icon", "vds-button", "vek-menu__trigger", triggerClassName].filter(Boolean).join(" ")}
        data-variant="quiet"
        aria-label={label}
        title={title}
        aria-haspopup="menu"
        aria-expanded={open !== null}
        aria-controls={`${id}-menu`}
        onClick={onTriggerClick}
        onKeyDown={onTriggerKey}
      >
        <Ellipsis size={18} aria-hidden="true" />
      </button>
      {open &&
        createPortal(
          <div
            ref={panelRef}
            className="vek-menu"
            role={narrow ? "dialog" : undefined}
            aria-modal={narrow ? "true" : undefined}
            aria-label={narrow ? label : undefined}
            onWheel={(e) => {
              if (!e.ctrlKey && e.target === e.currentTarget) e.preventDefault();
            }}
          >
            {menu}
          </div>,
          document.body,
        )}
    </>
  );
}
