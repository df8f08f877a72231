import type { ReactNode } from "react";

export interface SegmentedOption<T extends string> {
  value: T;
  label: ReactNode;
  icon?: ReactNode;
}

export interface SegmentedProps<T extends string> {
  labelledBy?: string;
  label?: string;
  options: ReadonlyArray<SegmentedOption<T>>;
  value: T;
  onChange: (value: T) => void;
  disabled?: boolean;
}

export function Segmented<T extends string>({ labelledBy, label, options, value, onChange, disabled }: SegmentedProps<T>) {
  return (
    <fieldset className="vek-segmented" aria-labelledby={labelledBy} disabled={disabled}>
      {label !== undefined && labelledBy === undefined && <legend className="vek-segmented__legend">{label}</legend>}
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          className="vek-segmented__btn"
          aria-pressed={o.value === value}
          onClick={() => {
            if (o.value !== value) onChange(o.value);
          }}
        >
          {o.icon !== undefined && (
            <span className="vek-segmented__icon" aria-hidden="true">
              {o.icon}
            </span>
          )}
          <span>{o.label}</span>
        </button>
      ))}
    </fieldset>
  );
}
