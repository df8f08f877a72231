import type { CSSProperties } from "react";

export interface ProgressBarProps {
  value: number | null;
  label: string;
  valueText?: string;
  tone?: "accent" | "warning" | "danger";
}

export function progressValue(value: number): number {
  return Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : 0;
}

export function ProgressBar({ value, label, valueText, tone = "accent" }: ProgressBarProps) {
  if (value === null)
    return (
      <div className="vek-progress vek-progress--indeterminate" role="progressbar" aria-label={label} aria-valuetext={valueText} data-tone={tone}>
        <span className="vek-progress__bar" />
      </div>
    );
  const v = progressValue(value);
  // a custom property set through the style object is CSSOM, which the pages' policy allows
  return (
    <div
      className="vek-progress"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(v * 100)}
      aria-valuetext={valueText}
      data-tone={tone}
      style={{ "--p": v } as CSSProperties}
    >
      <span className="vek-progress__bar" />
    </div>
  );
}
