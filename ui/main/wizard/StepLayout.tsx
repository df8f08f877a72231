// The parts every wizard step shares: the eyebrow, title and description on
// top, and the footer with back-type buttons at the start and the forward
// button at the end.
import type { ReactNode } from "react";

export function StepHeader({ eyebrow, title, description }: { eyebrow: string; title: string; description?: string }) {
  return (
    <header className="qv-step__head">
      <p className="qv-step__eyebrow">{eyebrow}</p>
      <h1 className="qv-step__title">{title}</h1>
      {description !== undefined && <p className="qv-step__description">{description}</p>}
    </header>
  );
}

export function StepFooter({ start, end }: { start?: ReactNode; end?: ReactNode }) {
  return (
    <footer className="qv-step__footer">
      <div className="qv-step__footer-start">{start}</div>
      <div className="qv-step__footer-end">{end}</div>
    </footer>
  );
}

// A section inside a step: an icon, a title and its text above the content.
export function StepSection({ icon, title, text, children }: { icon: ReactNode; title: string; text?: string; children?: ReactNode }) {
  return (
    <section className="qv-step__section">
      <div className="qv-step__section-head">
        <span className="qv-step__section-icon" aria-hidden="true">
          {icon}
        </span>
        <div>
          <h2 className="qv-step__section-title">{title}</h2>
          {text !== undefined && <p className="qv-step__section-text">{text}</p>}
        </div>
      </div>
      {children}
    </section>
  );
}
