import { Eye, EyeOff } from "lucide-react";
import { useId, useState, type InputHTMLAttributes, type ReactNode } from "react";

export interface FieldProps extends Omit<InputHTMLAttributes<HTMLInputElement>, "children"> {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  revealable?: boolean;
  revealLabels?: { show: string; hide: string };
  trailing?: ReactNode;
}

export function Field({ label, hint, error, revealable, revealLabels, trailing, id, type, className, ...input }: FieldProps) {
  const own = useId();
  const inputId = id ?? `${own}-input`;
  const [revealed, setRevealed] = useState(false);
  const hasError = error !== undefined && error !== null && error !== false && error !== "";
  const describedBy = hasError ? `${own}-error` : hint !== undefined ? `${own}-hint` : undefined;
  const revealLabel = revealed ? revealLabels?.hide : revealLabels?.show;
  return (
    <div className={["vek-field", className].filter(Boolean).join(" ")}>
      <label className="vek-field__label" htmlFor={inputId}>
        {label}
      </label>
      <div className="vek-field__control">
        <input
          {...input}
          id={inputId}
          className="vek-input"
          type={revealable ? (revealed ? "text" : "password") : type}
          aria-describedby={describedBy}
          aria-invalid={hasError || undefined}
        />
        {revealable && (
          <button
            type="button"
            className="vek-field__reveal"
            aria-label={revealLabel}
            data-vek-tooltip=""
            aria-pressed={revealed}
            onClick={() => setRevealed((r) => !r)}
          >
            {revealed ? <EyeOff size={18} aria-hidden="true" /> : <Eye size={18} aria-hidden="true" />}
          </button>
        )}
        {trailing}
      </div>
      {hasError ? (
        <div id={`${own}-error`} className="vek-field__error" role="alert">
          {error}
        </div>
      ) : (
        hint !== undefined && (
          <div id={`${own}-hint`} className="vek-field__hint">
            {hint}
          </div>
        )
      )}
    </div>
  );
}
