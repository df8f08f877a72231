import { useId, type ReactNode } from "react";

export interface SwitchProps {
  label: ReactNode;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}

export function Switch({ label, checked, onChange, disabled }: SwitchProps) {
  const id = useId();
  return (
    <div className="flex items-center justify-between gap-4 py-1.5" data-disabled={disabled || undefined}>
      <label htmlFor={id} className={disabled ? "text-ink-muted" : undefined}>
        {label}
      </label>
      <button id={id} type="button" role="switch" className="qv-switch" aria-checked={checked} disabled={disabled} onClick={() => onChange(!checked)} />
    </div>
  );
}
