// The setup wizard. Until its steps are built this shows the welcome step's
// language choice, desktop settings and server list, and the add button.
import { ArrowRight } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../brand/controls/Button.tsx";
import { Segmented } from "../../brand/controls/Segmented.tsx";
import { useBrandText } from "../../brand/text/react.ts";
import { isPhone } from "../app/platform.ts";
import { useLanguage, usePage } from "../app/context.tsx";
import { DesktopSettings } from "../servers/DesktopSettings.tsx";
import { ServerList } from "../servers/ServerList.tsx";
import type { WizardProps } from "./types.ts";

export function Wizard({ step, onAddServer, latestAgentVersion }: WizardProps) {
  const { t } = useTranslation(["welcome", "common"]);
  const bt = useBrandText();
  const page = usePage();
  const language = useLanguage();
  if (step.step !== "welcome") return <main data-screen="wizard" data-step={step.step} />;
  return (
    <main className="mx-auto flex max-w-2xl flex-col gap-6 p-6" data-screen="wizard" data-step={step.step}>
      <header>
        <p className="m-0 text-sm text-ink-muted">{t("eyebrow")}</p>
        <h1 className="m-0 text-2xl font-extrabold">{t("title")}</h1>
        <p className="text-ink-muted">{t("description")}</p>
      </header>
      <Segmented
        label={bt("settings.language.label")}
        options={[
          { value: "ru", label: bt("settings.language.ru") },
          { value: "en", label: bt("settings.language.en") },
        ]}
        value={language}
        onChange={(l) => page.language.set(l)}
      />
      {!isPhone() && <DesktopSettings />}
      <ServerList latestAgentVersion={latestAgentVersion} />
      <footer className="flex justify-end">
        <Button variant="primary" icon={<ArrowRight size={18} />} onClick={onAddServer}>
          {t("addServer")}
        </Button>
      </footer>
    </main>
  );
}
