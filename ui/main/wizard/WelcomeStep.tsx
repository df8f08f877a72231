// The welcome step: language, look, desktop preferences, the servers already
// installed, and the way to add one.
import { ArrowRight, Lock } from "lucide-react";
import { useTranslation } from "react-i18next";
import { AppearancePicker } from "../../brand/controls/AppearancePicker.tsx";
import { Button } from "../../brand/controls/Button.tsx";
import { Callout } from "../../brand/controls/Callout.tsx";
import type { Language } from "../../brand/appearance.ts";
import { useBrandText } from "../../brand/text/react.ts";
import { useAppearance, useLanguage, usePage } from "../app/context.tsx";
import { isPhone } from "../app/platform.ts";
import { DesktopSettings } from "../servers/DesktopSettings.tsx";
import { ServerList } from "../servers/ServerList.tsx";
import { Choice } from "./Choice.tsx";
import { StepFooter, StepHeader } from "./StepLayout.tsx";

export function WelcomeStep({ onAddServer, latestAgentVersion }: { onAddServer: () => void; latestAgentVersion: string }) {
  const { t } = useTranslation(["welcome", "common"]);
  const bt = useBrandText();
  const page = usePage();
  const language = useLanguage();
  const { brand, theme } = useAppearance();
  return (
    <div className="qv-step">
      <StepHeader eyebrow={t("eyebrow")} title={t("title")} description={t("description")} />
      <div className="qv-step__body">
        <Choice<Language>
          label={bt("settings.language.label")}
          value={language}
          onChange={(l) => page.language.set(l)}
          options={[
            { value: "ru", label: bt("settings.language.ru") },
            { value: "en", label: bt("settings.language.en") },
          ]}
        />
        <AppearancePicker brand={brand} theme={theme} onChange={(change) => page.appearanceStore.set(change)} />
        {!isPhone() && <DesktopSettings />}
        <ServerList latestAgentVersion={latestAgentVersion} />
        <Callout tone="info" icon={<Lock size={20} />}>
          {t("privacy")}
        </Callout>
      </div>
      <StepFooter
        end={
          <Button variant="primary" icon={<ArrowRight size={18} />} onClick={onAddServer}>
            {t("addServer")}
          </Button>
        }
      />
    </div>
  );
}
