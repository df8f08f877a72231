// A segmented control under a visible label (the control's own legend is for
// assistive technology only).
import { useId } from "react";
import { Segmented, type SegmentedProps } from "../../brand/controls/Segmented.tsx";

export function Choice<T extends string>({ label, ...control }: Omit<SegmentedProps<T>, "labelledBy" | "label"> & { label: string }) {
  const id = useId();
  return (
    <div className="qv-choice">
      <span id={id} className="vek-field__label">
        {label}
      </span>
      <Segmented<T> labelledBy={id} {...control} />
    </div>
  );
}
