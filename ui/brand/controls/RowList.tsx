import { Check, Loader, Minus, TriangleAlert, X } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { useBrandText } from "../text/react.ts";
import { isRtl, isVisible } from "./hooks.ts";

export interface RowListProps {
  label: string;
  readOnly?: boolean;
  children?: ReactNode;
}

const rowsOf = (list: HTMLElement) =>
  Array.from(list.querySelectorAll<HTMLElement>(".vek-row:not(.vek-row--skeleton)")).filter(
    (row) => !row.hidden && !row.parentElement?.closest(".vek-row"),
  );
const mainOf = (row: HTMLElement) => row.querySelector<HTMLElement>(":scope > .vek-row__main");
const controlsOf = (row: HTMLElement): HTMLElement[] => {
  const main = mainOf(row);
  const actions = Array.from(row.querySelectorAll<HTMLElement>(".vek-row__actions button, .vek-row__actions a[href]")).filter(
    (el) => !el.closest("[popover], .vek-menu"),
  );
  return [...(main && main.tagName === "BUTTON" ? [main] : []), ...actions];
};

// One row holds the list's tab stop: the one active before while it is still
// there, else the first selected, the first current, or the first row.
export function RowList({ label, readOnly, children }: RowListProps) {
  const ref = useRef<HTMLUListElement>(null);
  const active = useRef<HTMLElement | null>(null);

  useEffect(() => {
    const list = ref.current;
    if (!list || readOnly) return;
    const evaluate = () => {
      const rows = rowsOf(list);
      if (!active.current || !rows.includes(active.current))
        active.current =
          rows.find((r) => r.getAttribute("data-selected") === "true") ?? rows.find((r) => r.getAttribute("data-current") === "true") ?? rows[0] ?? null;
      for (const row of rows) for (const c of controlsOf(row)) c.tabIndex = row === active.current ? 0 : -1;
    };
    const onFocus = (e: FocusEvent) => {
      const row = rowsOf(list).find((r) => controlsOf(r).includes(e.target as HTMLElement));
      if (row && row !== active.current) {
        active.current = row;
        evaluate();
      }
    };
    evaluate();
    const observer = new MutationObserver(evaluate);
    observer.observe(list, { childList: true, subtree: true });
    list.addEventListener("focusin", onFocus);
    return () => {
      observer.disconnect();
      list.removeEventListener("focusin", onFocus);
    };
  }, [readOnly]);

  const onKeyDown = (e: KeyboardEvent<HTMLUListElement>) => {
    const list = ref.current;
    if (readOnly || !list || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey) return;
    const target = e.target as HTMLElement;
    const rows = rowsOf(list);
    const row = rows.find((r) => controlsOf(r).includes(target));
    if (!row || (target as HTMLButtonElement).disabled || !isVisible(target)) return;
    const at = rows.indexOf(row);
    const isMain = target === mainOf(row);
    let next: HTMLElement | null | undefined;
    const rtl = isRtl(list);
    switch (e.key) {
      case "ArrowDown":
        next = rows[at + 1] ? mainOf(rows[at + 1]!) : target;
        break;
      case "ArrowUp":
        next = at > 0 ? mainOf(rows[at - 1]!) : target;
        break;
      case "Home":
        if (isMain) next = mainOf(rows[0]!);
        break;
      case "End":
        if (isMain) next = mainOf(rows[rows.length - 1]!);
        break;
      case "ArrowRight":
      case "ArrowLeft": {
        const forward = (e.key === "ArrowRight") !== rtl;
        const controls = controlsOf(row);
        next = controls[controls.indexOf(target) + (forward ? 1 : -1)] ?? target;
        break;
      }
      default:
        return;
    }
    if (!next) return;
    e.preventDefault();
    next.focus({ preventScroll: true });
    next.scrollIntoView?.({ block: "nearest" });
  };

  return (
    <ul ref={ref} className="vek-row-list" aria-label={label} onKeyDown={onKeyDown}>
      {children}
    </ul>
  );
}

export type LeadTone = "accent" | "success" | "warning" | "danger" | "muted";

export interface RowProps {
  icon?: ReactNode;
  leadTone?: LeadTone;
  title: ReactNode;
  sub?: ReactNode;
  wrap?: boolean;
  now?: ReactNode;
  value?: ReactNode;
  valueLabel?: string;
  onClick?: () => void;
  current?: boolean;
  selected?: boolean;
  disabled?: boolean;
  busy?: boolean;
  actions?: ReactNode;
  mutedTitle?: boolean;
}

export function Row({ icon, leadTone, title, sub, wrap, now, value, valueLabel, onClick, current, selected, disabled, busy, actions, mutedTitle }: RowProps) {
  const t = useBrandText();
  const nowText = now ?? (busy ? t("progress.running") : undefined);
  const content = (
    <>
      {icon !== undefined && (
        <span className={`vek-row__lead${leadTone ? ` vek-row__lead--${leadTone}` : ""}`} aria-hidden="true">
          {icon}
        </span>
      )}
      <span className="vek-row__text">
        <span className="vek-row__title" data-vek-tooltip-source="" data-muted={mutedTitle || undefined}>
          {title}
        </span>
        {(sub !== undefined || nowText !== undefined) && (
          <span className="vek-row__sub" data-wrap={wrap || undefined}>
            {nowText !== undefined && <span className="vek-row__now">{nowText}</span>}
            {sub !== undefined && <span className="vek-row__subtext">{sub}</span>}
          </span>
        )}
        {selected && <span className="vek-sr-only">{`, ${t("list.selected")}`}</span>}
      </span>
      {value !== undefined && (
        <span className="vek-row__value" aria-label={valueLabel}>
          {value}
        </span>
      )}
    </>
  );
  return (
    <li
      className="vek-row"
      data-current={current ? "true" : undefined}
      data-selected={selected ? "true" : undefined}
      data-disabled={disabled ? "true" : undefined}
      data-vek-busy={busy ? "true" : undefined}
    >
      {onClick ? (
        <button
          type="button"
          className="vek-row__main"
          aria-current={current ? "true" : undefined}
          aria-disabled={disabled || undefined}
          data-vek-tooltip="overflow"
          onClick={() => {
            if (!disabled) onClick();
          }}
        >
          {content}
        </button>
      ) : (
        <div className="vek-row__main" data-vek-tooltip="overflow">
          {content}
        </div>
      )}
      {actions !== undefined && <div className="vek-row__actions">{actions}</div>}
    </li>
  );
}

export type StepStatus = "pending" | "running" | "pass" | "warn" | "fail";

const stepLook: Record<StepStatus, [ReactNode, LeadTone | undefined]> = {
  pass: [<Check size={18} />, "success"],
  warn: [<TriangleAlert size={18} />, "warning"],
  fail: [<X size={18} />, "danger"],
  running: [<Loader size={18} className="vds-spin" />, "accent"],
  pending: [<Minus size={18} />, "muted"],
};

export function StepRow({ status, title, statusText, detail }: { status: StepStatus; title: ReactNode; statusText: string; detail?: ReactNode }) {
  const [icon, tone] = stepLook[status];
  const hasDetail = detail !== undefined && detail !== null && detail !== "";
  return (
    <Row
      icon={icon}
      leadTone={tone}
      current={status === "running"}
      mutedTitle={status === "pending"}
      title={
        <>
          {title}
          {status !== "running" && <span className="vek-sr-only">{`: ${statusText}`}</span>}
        </>
      }
      now={status === "running" ? statusText : undefined}
      sub={hasDetail ? detail : undefined}
      wrap={hasDetail}
    />
  );
}

export function SkeletonRows({ count = 3 }: { count?: number }) {
  const t = useBrandText();
  return (
    <>
      {Array.from({ length: count }, (_, i) => (
        <li key={i} className="vek-row vek-row--skeleton">
          {i === 0 && <span className="vek-sr-only">{t("list.loading")}</span>}
          <span className="vek-skeleton vek-skeleton--lead" aria-hidden="true" />
          <span className="vek-skeleton vek-skeleton--line" aria-hidden="true" />
        </li>
      ))}
    </>
  );
}
