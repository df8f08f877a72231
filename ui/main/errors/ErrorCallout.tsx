// A failure as the user sees it: this page's text for the code, and the
// technical message one click away.
import { useTranslation } from "react-i18next";
import { Callout } from "../../brand/controls/Callout.tsx";
import type { ShownError } from "../native/types.ts";

const codeShape = /^[A-Z][A-Z0-9_]*$/;

export function ErrorCallout({ error }: { error: ShownError }) {
  const { t, i18n } = useTranslation("errors");
  const known = codeShape.test(error.code) && i18n.exists(error.code, { ns: "errors" });
  return (
    <Callout tone="danger" role="alert">
      <p className="m-0" data-error-code={error.code}>
        {t(known ? error.code : "UNKNOWN")}
      </p>
      {error.message !== "" && (
        <details className="qv-details mt-2 text-sm text-ink-muted">
          <summary>{t("details")}</summary>
          <code className="qv-mono mt-1 block break-all whitespace-pre-wrap">{`${error.code}: ${error.message}`}</code>
        </details>
      )}
    </Callout>
  );
}
