// Offers a new application version. One action at a time.
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../brand/controls/Button.tsx";
import { usePage } from "../app/context.tsx";
import { ErrorCallout } from "../errors/ErrorCallout.tsx";
import { normaliseError } from "../errors/normalise.ts";
import type { AppUpdateOffer, ShownError } from "../native/types.ts";
import { useAlive } from "./useAlive.ts";

export function UpdateDock({ offer, onClosed }: { offer: AppUpdateOffer; onClosed: () => void }) {
  const { t } = useTranslation("welcome");
  const { serverSetupService: service } = usePage();
  const alive = useAlive();
  const [running, setRunning] = useState<"install" | "later" | null>(null);
  const [error, setError] = useState<ShownError | null>(null);

  const act = (which: "install" | "later") => {
    if (running) return;
    setRunning(which);
    setError(null);
    const work = which === "install" ? service.installAppUpdate(offer.latest) : service.dismissAppUpdate();
    work.then(
      () => alive.current && onClosed(),
      (e) => {
        if (!alive.current) return;
        setError(normaliseError(e));
        setRunning(null);
      },
    );
  };

  return (
    <aside className="vek-update-dock flex flex-col gap-2 rounded-card border border-line bg-card p-4 shadow-lg" role="status" aria-live="polite">
      <h2 className="m-0 text-base font-bold">{t("appUpdate.title", { latest: offer.latest })}</h2>
      <p className="m-0">{t("appUpdate.text", { current: offer.current })}</p>
      <p className="m-0 text-sm text-ink-muted">{offer.installsItself ? t("appUpdate.selfNote") : t("appUpdate.manualNote")}</p>
      {error && <ErrorCallout error={error} />}
      <div className="flex gap-2">
        <Button variant="primary" busy={running === "install"} disabled={running !== null} onClick={() => act("install")}>
          {t("appUpdate.install")}
        </Button>
        <Button disabled={running !== null} onClick={() => act("later")}>
          {t("appUpdate.later")}
        </Button>
      </div>
    </aside>
  );
}
