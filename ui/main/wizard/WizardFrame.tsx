// The frame around the wizard's card: five progress segments with their
// label and counter, and the card that slides in whenever the step changes.
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { createAnimator } from "../../brand/motion.ts";

export const wizardSteps = ["welcome", "connect", "fingerprint", "preflight", "install"] as const;
export type WizardStepName = (typeof wizardSteps)[number];

const stepLabels: Record<WizardStepName, string> = {
  welcome: "wizard.appSteps.app",
  connect: "wizard.appSteps.connect",
  fingerprint: "wizard.appSteps.fingerprint",
  preflight: "wizard.appSteps.preflight",
  install: "wizard.appSteps.install",
};

export function WizardFrame({ step, children }: { step: WizardStepName; children: ReactNode }) {
  const { t } = useTranslation("common");
  const card = useRef<HTMLDivElement>(null);
  const shown = useRef(step);
  const at = wizardSteps.indexOf(step);
  const current = at + 1;
  const total = wizardSteps.length;

  useLayoutEffect(() => {
    if (shown.current === step || !card.current) return;
    shown.current = step;
    const animator = createAnimator();
    void animator.play(card.current, "route-forward");
    return () => animator.destroy();
  }, [step]);

  return (
    <div className="qv-wizard">
      <div className="qv-wizard__progress">
        <ol className="qv-wizard__segments" aria-label={t("wizard.progressLabel", { current, total })}>
          {wizardSteps.map((s, i) => (
            <li key={s} className="qv-wizard__segment" data-state={i < at ? "done" : i === at ? "current" : "todo"} aria-current={i === at ? "step" : undefined}>
              <span className="vek-sr-only">{t(stepLabels[s])}</span>
            </li>
          ))}
        </ol>
        <p className="qv-wizard__counter">{t("wizard.stepCounter", { current, total, name: t(stepLabels[step]) })}</p>
      </div>
      <div ref={card} className="qv-wizard__card">
        {children}
      </div>
    </div>
  );
}
