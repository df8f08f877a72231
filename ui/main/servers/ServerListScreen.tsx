import { Plus } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../brand/controls/Button.tsx";
import { ServerList } from "./ServerList.tsx";

// Shown after a server window was left.
export function ServerListScreen({ latestAgentVersion, onAdd }: { latestAgentVersion: string; onAdd: () => void }) {
  const { t } = useTranslation(["welcome", "common"]);
  return (
    <main className="mx-auto flex max-w-2xl flex-col gap-6 p-6" data-screen="server-list">
      <h1 className="m-0 text-2xl font-extrabold">{t("servers.title")}</h1>
      <ServerList latestAgentVersion={latestAgentVersion} />
      <div>
        <Button variant="primary" icon={<Plus size={18} />} onClick={onAdd}>
          {t("servers.add")}
        </Button>
      </div>
    </main>
  );
}
