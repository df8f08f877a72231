import { X } from "lucide-react";
import { useEffect, useId, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { createAnimator } from "../motion.ts";
import { Button } from "./Button.tsx";
import { focusableIn } from "./hooks.ts";

export interface DialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  closeLabel?: string;
  dismissible?: boolean;
}

const inside = (el: HTMLElement, x: number, y: number) => {
  const r = el.getBoundingClientRect();
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
};

export function Dialog(props: DialogProps) {
  const { open, onOpenChange, closeLabel, dismissible = true } = props;
  const ref = useRef<HTMLDialogElement>(null);
  const returnTo = useRef<HTMLElement | null>(null);
  const pressOutside = useRef(false);
  const drag = useRef<{ y: number; id: number } | null>(null);
  const animator = useRef(createAnimator());
  const frozen = useRef(props);
  const [mounted, setMounted] = useState(open);
  const titleId = useId();
  const descriptionId = useId();
  if (open) frozen.current = props;
  const content = open ? props : frozen.current;

  const askClose = () => {
    if (dismissible) onOpenChange(false);
  };

  useEffect(() => {
    if (open) setMounted(true);
  }, [open]);

  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open) {
      if (!dialog.open) {
        returnTo.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
        dialog.removeAttribute("data-leaving");
        dialog.inert = false;
        dialog.showModal();
        (focusableIn(dialog).find((el) => !el.classList.contains("vek-dialog__close")) ?? dialog).focus({ preventScroll: true });
        void animator.current.play(dialog, "dialog");
      }
      return;
    }
    if (!dialog.open) return;
    let cancelled = false;
    dialog.setAttribute("data-leaving", "");
    dialog.inert = true;
    void animator.current.play(dialog, "exit").then(() => {
      if (cancelled) return;
      const focusWasInside = dialog.contains(document.activeElement) || document.activeElement === document.body || !document.activeElement;
      dialog.close();
      dialog.removeAttribute("data-leaving");
      if (focusWasInside) returnTo.current?.focus({ preventScroll: true });
      setMounted(false);
    });
    return () => {
      cancelled = true;
    };
  }, [open, mounted]);

  useEffect(() => () => animator.current.destroy(), []);

  if (!mounted && !open) return null;

  const onKeyDown = (e: React.KeyboardEvent<HTMLDialogElement>) => {
    const dialog = ref.current!;
    if (e.key === "Escape") {
      e.preventDefault();
      if (!e.nativeEvent.isComposing) askClose();
      return;
    }
    if (e.key !== "Tab") return;
    const list = focusableIn(dialog);
    e.preventDefault();
    if (!list.length) return dialog.focus();
    const at = list.indexOf(document.activeElement as HTMLElement);
    const next = at < 0 ? (e.shiftKey ? list.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + list.length) % list.length;
    list[next]!.focus();
  };
  const onHandleDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    drag.current = { y: e.clientY, id: e.pointerId };
    e.currentTarget.setPointerCapture(e.pointerId);
  };
  const onHandleMove = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (drag.current?.id !== e.pointerId) return;
    ref.current!.style.setProperty("--_drag", `${Math.max(0, e.clientY - drag.current.y)}px`);
  };
  const onHandleUp = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (drag.current?.id !== e.pointerId) return;
    const dy = e.clientY - drag.current.y;
    drag.current = null;
    const dialog = ref.current!;
    dialog.style.removeProperty("--_drag");
    if (dy > dialog.getBoundingClientRect().height * 0.25) askClose();
  };

  return createPortal(
    <dialog
      ref={ref}
      className="vek-dialog"
      aria-labelledby={titleId}
      aria-describedby={content.description !== undefined ? descriptionId : undefined}
      tabIndex={-1}
      onKeyDown={onKeyDown}
      onCancel={(e) => {
        e.preventDefault();
        askClose();
      }}
      onClose={() => {
        // the platform closed it while it should stay open
        if (open && ref.current && !ref.current.open) {
          if (dismissible) onOpenChange(false);
          else ref.current.showModal();
        }
      }}
      onPointerDown={(e) => {
        pressOutside.current = e.target === ref.current && !inside(ref.current!.querySelector(".vek-dialog__box")!, e.clientX, e.clientY);
      }}
      onPointerUp={(e) => {
        const outside = e.target === ref.current && !inside(ref.current!.querySelector(".vek-dialog__box")!, e.clientX, e.clientY);
        if (pressOutside.current && outside) askClose();
        pressOutside.current = false;
      }}
    >
      <div className="vek-dialog__box">
        {dismissible && (
          <div className="vek-dialog__handle" aria-hidden="true" onPointerDown={onHandleDown} onPointerMove={onHandleMove} onPointerUp={onHandleUp} />
        )}
        <div className="vek-dialog__head">
          <h2 id={titleId} className="vek-dialog__title">
            {content.title}
          </h2>
          {dismissible && closeLabel && (
            <Button variant="ghost" size="sm" className="vek-dialog__close" icon={<X size={18} />} aria-label={closeLabel} onClick={askClose} />
          )}
        </div>
        {content.description !== undefined && (
          <p id={descriptionId} className="vek-dialog__description">
            {content.description}
          </p>
        )}
        {content.children}
        {content.actions !== undefined && <div className="vek-dialog__actions">{content.actions}</div>}
      </div>
    </dialog>,
    document.body,
  );
}
