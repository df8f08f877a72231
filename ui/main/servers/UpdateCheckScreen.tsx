import { RefreshCw, X } from "lucide-react";
import { Button } from "../../brand/controls/Button.tsx";
import { ProgressBar } from "../../brand/controls/ProgressBar.tsx";
import { StateScreen } from "../../brand/controls/StateScreen.tsx";
import { useBrandText } from "../../brand/text/react.ts";
import { ErrorCallout } from "../errors/ErrorCallout.tsx";
import type { ShownError } from "../native/types.ts";

export type UpdateCheck = { kind: "checking" } | { kind: "upToDate" } | { kind: "failed"; error: ShownError };

export function UpdateCheckScreen({ check, onClose, onRetry }: { check: UpdateCheck; onClose: () => void; onRetry: () => void }) {
  const bt = useBrandText();
  const close = (
    <Button icon={<X size={18} />} onClick={onClose}>
      {bt("common.close")}
    </Button>
  );
  return (
    <div data-screen="update-check" data-state={check.kind} className="h-full">
      {check.kind === "checking" && (
        <StateScreen size="screen" mood="searching" role="status" title={bt("about.checking")} actions={close}>
          <div className="w-64 max-w-full">
            <ProgressBar value={null} label={bt("about.checking")} />
          </div>
        </StateScreen>
      )}
      {check.kind === "upToDate" && <StateScreen size="screen" mood="joyful" title={bt("about.upToDate")} actions={close} />}
      {check.kind === "failed" && (
        <StateScreen
          size="screen"
          mood="sad"
          title={bt("about.updateFailed")}
          actions={
            <>
              <Button variant="primary" icon={<RefreshCw size={18} />} onClick={onRetry}>
                {bt("common.retry")}
              </Button>
              {close}
            </>
          }
        >
          <ErrorCallout error={check.error} />
        </StateScreen>
      )}
    </div>
  );
}
