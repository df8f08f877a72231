import { useEffect, useRef, useState, type ButtonHTMLAttributes, type MouseEvent, type ReactNode } from "react";
import { useDocumentVisible } from "./hooks.ts";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "danger" | "toggle";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: "sm" | "md" | "lg";
  icon?: ReactNode;
  busy?: boolean;
  feedback?: string;
}

// The spinner shows only once the busy state has lasted this long, so quick
// work does not flicker.
const busyDelay = 200;

export function Button({ variant = "secondary", size = "md", icon, busy = false, feedback, type = "button", className, children, onClick, disabled, ...rest }: ButtonProps) {
  const ref = useRef<HTMLButtonElement>(null);
  const [showBusy, setShowBusy] = useState(false);
  const visible = useDocumentVisible();
  useEffect(() => {
    if (!busy) {
      setShowBusy(false);
      return;
    }
    const timer = setTimeout(() => setShowBusy(true), busyDelay);
    return () => clearTimeout(timer);
  }, [busy]);

  const iconOnly = icon !== undefined && (children === undefined || children === null || children === false);
  const classes = ["vek-btn", `vek-btn--${variant}`, size !== "md" && `vek-btn--${size}`, iconOnly && "vek-btn--icon", "vds-button", className]
    .filter(Boolean)
    .join(" ");
  const handle = (e: MouseEvent<HTMLButtonElement>) => {
    if (e.currentTarget.getAttribute("aria-disabled") === "true") {
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    ref.current?.focus({ preventScroll: true });
    onClick?.(e);
  };
  return (
    <button
      ref={ref}
      type={type}
      className={classes}
      data-variant={variant === "ghost" || variant === "toggle" ? "quiet" : variant}
      data-vds-feedback={feedback}
      disabled={busy || disabled}
      aria-busy={busy || undefined}
      data-motion-active={busy && visible ? "true" : undefined}
      data-vek-tooltip={iconOnly && rest["aria-label"] ? "" : undefined}
      onClick={handle}
      {...rest}
    >
      {showBusy && <span className="vds-spinner" aria-hidden="true" />}
      {icon !== undefined && !(showBusy && iconOnly) && (
        <span className="vek-btn__icon" aria-hidden="true">
          {icon}
        </span>
      )}
      {!iconOnly && (
        <span className="vds-button-label" data-loading={showBusy || undefined}>
          {children}
        </span>
      )}
    </button>
  );
}
