import { CircleCheck, CircleX, Info, TriangleAlert, X } from "lucide-react";
import { useLayoutEffect, useRef, useState, type AriaRole, type ReactNode } from "react";
import { createAnimator } from "../motion.ts";
import { useBrandText } from "../text/react.ts";
import { Button } from "./Button.tsx";
import { focusableIn, focusWithoutScroll, isVisible } from "./hooks.ts";

export type CalloutTone = "info" | "success" | "warning" | "danger";

export interface CalloutProps {
  tone?: CalloutTone;
  icon?: ReactNode;
  title?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  role?: AriaRole;
  dismissLabel?: string;
  onDismiss?: () => void;
}

const toneIcons = { info: Info, success: CircleCheck, warning: TriangleAlert, danger: CircleX };

function closeButtonOf(el: Element | null): HTMLElement | null {
  if (!(el instanceof HTMLElement) || !el.classList.contains("vek-callout") || !isVisible(el)) return null;
  return el.querySelector<HTMLElement>(".vek-callout__close");
}

// Where the focus goes when a callout that held it leaves: the nearest visible
// callout after it, then before it, else the next focusable element, else the
// last one before it.
function focusAfterDismiss(callout: HTMLElement): void {
  for (let n = callout.nextElementSibling; n; n = n.nextElementSibling) {
    const close = closeButtonOf(n);
    if (close) return focusWithoutScroll(close);
  }
  for (let n = callout.previousElementSibling; n; n = n.previousElementSibling) {
    const close = closeButtonOf(n);
    if (close) return focusWithoutScroll(close);
  }
  const all = focusableIn(document);
  const after = all.find((el) => !callout.contains(el) && callout.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
  const before = all.filter((el) => !callout.contains(el) && callout.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING).at(-1);
  focusWithoutScroll(after ?? before);
}

export function Callout({ tone = "info", icon, title, children, actions, role, dismissLabel, onDismiss }: CalloutProps) {
  const t = useBrandText();
  const ref = useRef<HTMLDivElement>(null);
  const [gone, setGone] = useState(false);
  const [leaving, setLeaving] = useState(false);
  const ToneIcon = toneIcons[tone];

  useLayoutEffect(() => {
    const el = ref.current!;
    const animator = createAnimator();
    el.setAttribute("data-entering", "");
    void animator.play(el, "enter").then(() => {
      el.removeAttribute("data-entering");
      animator.destroy();
    });
    return () => animator.destroy();
  }, []);

  const dismiss = async () => {
    const el = ref.current;
    if (!el || leaving) return;
    setLeaving(true);
    el.setAttribute("data-leaving", "");
    el.removeAttribute("data-entering");
    const animator = createAnimator();
    await animator.play(el, "exit");
    animator.destroy();
    await Promise.all(el.getAnimations({ subtree: true }).map((a) => a.finished.catch(() => undefined)));
    if (el.contains(document.activeElement)) focusAfterDismiss(el);
    el.hidden = true;
    setGone(true);
    el.dispatchEvent(new CustomEvent("vek-callout-dismiss", { bubbles: true }));
    onDismiss?.();
  };

  return (
    <div ref={ref} className={`vek-callout vek-callout--${tone}`} role={role} hidden={gone}>
      <span className="vek-callout__icon" aria-hidden="true">
        {icon ?? <ToneIcon size={20} />}
      </span>
      <div className="vek-callout__body">
        <span className="vek-callout__kind">{t(`callout.kind.${tone}`)}</span>
        {title !== undefined && <div className="vek-callout__title">{title}</div>}
        {children !== undefined && <div className="vek-callout__text">{children}</div>}
        {actions !== undefined && <div className="vek-callout__actions">{actions}</div>}
      </div>
      {onDismiss && dismissLabel && (
        <Button variant="ghost" size="sm" className="vek-callout__close" icon={<X size={16} />} aria-label={dismissLabel} onClick={dismiss} />
      )}
    </div>
  );
}
