import { createElement, useEffect, useId, useRef, type AriaRole, type ReactNode } from "react";
import { renderMark } from "../logo/mark.ts";

export interface StateScreenProps {
  mood?: string;
  title: ReactNode;
  text?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  size?: "block" | "screen" | "compact";
  level?: 1 | 2 | 3 | 4 | 5 | 6 | "p";
  role?: AriaRole;
}

// The mascot is the product mark, built as SVG elements.
function Mascot({ mood }: { mood?: string }) {
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    ref.current?.replaceChildren(renderMark("quorvel", { variant: "color", size: 96 }));
  }, []);
  return <span ref={ref} className="vek-state__mascot" data-mood={mood} aria-hidden="true" />;
}

export function StateScreen({ mood, title, text, children, actions, size = "block", level, role }: StateScreenProps) {
  const id = useId();
  const tag = level ?? (size === "compact" ? "p" : 2);
  const heading = createElement(tag === "p" ? "p" : `h${tag}`, { id, className: "vek-state__title", tabIndex: tag === 1 ? -1 : undefined }, title);
  return (
    <section className={["vek-state", size !== "block" && `vek-state--${size}`].filter(Boolean).join(" ")} aria-labelledby={id} role={role}>
      <Mascot mood={mood} />
      {heading}
      {text !== undefined && <p className="vek-state__text">{text}</p>}
      {children}
      {actions !== undefined && <div className="vek-state__actions">{actions}</div>}
    </section>
  );
}
