import { List } from "lucide-react";
import { useTranslation } from "react-i18next";
import { Button } from "../../brand/controls/Button.tsx";
import { ProgressBar } from "../../brand/controls/ProgressBar.tsx";
import { StateScreen } from "../../brand/controls/StateScreen.tsx";

// While the server open last is reopened at start.
export function ServerOpeningScreen({ host, onShowList }: { host: string; onShowList: () => void }) {
  const { t } = useTranslation(["welcome", "common"]);
  const heading = t("servers.restoring", { host });
  return (
    <div data-screen="opening" className="h-full">
      <StateScreen
        size="screen"
        mood="searching"
        role="status"
        title={heading}
        actions={
          <Button icon={<List size={18} />} onClick={onShowList}>
            {t("servers.showList")}
          </Button>
        }
      >
        <div className="w-64 max-w-full">
          <ProgressBar value={null} label={heading} />
        </div>
      </StateScreen>
    </div>
  );
}
