// The preflight step: read-only checks on the server, the reason an
// installation is blocked, and the way back into an agent that is already
// there.
import { ArrowLeft, Download, KeyRound, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../brand/controls/Button.tsx";
import { Callout } from "../../brand/controls/Callout.tsx";
import { Field } from "../../brand/controls/Field.tsx";
import { RowList, SkeletonRows, StepRow } from "../../brand/controls/RowList.tsx";
import { useBrandText } from "../../brand/text/react.ts";
import { ErrorCallout } from "../errors/ErrorCallout.tsx";
import { normaliseError } from "../errors/normalise.ts";
import type { PreflightReport, ShownError } from "../native/types.ts";
import type { ServerSetupService } from "../service/serverSetupService.ts";
import { checkCounts, formatCheckParams, offersRecovery } from "./preflight.ts";
import { StepFooter, StepHeader, StepSection } from "./StepLayout.tsx";
import { longEnough } from "./validation.ts";

export interface PreflightStepProps {
  service: ServerSetupService;
  sessionId: string;
  onBack: () => void;
  onInstall: () => void;
  onRestored: () => void;
}

export function PreflightStep({ service, sessionId, onBack, onInstall, onRestored }: PreflightStepProps) {
  const { t, i18n } = useTranslation(["preflight", "common"]);
  const bt = useBrandText();
  const [report, setReport] = useState<PreflightReport | null>(null);
  const [error, setError] = useState<ShownError | null>(null);
  const [password, setPassword] = useState("");
  const [recovering, setRecovering] = useState(false);
  // Each run has its number: only the newest run's answer, and none after the
  // step was left, reaches the screen.
  const run = useRef(0);
  useEffect(() => () => void (run.current = -1), []);

  const check = useCallback(async () => {
    const mine = ++run.current;
    setReport(null);
    setError(null);
    try {
      const answer = await service.runPreflight(sessionId);
      if (run.current === mine) setReport(answer);
    } catch (failure) {
      if (run.current === mine) setError(normaliseError(failure));
    }
  }, [service, sessionId]);

  useEffect(() => {
    void check();
  }, [check]);

  const recover = async () => {
    if (recovering) return;
    const mine = run.current;
    setRecovering(true);
    setError(null);
    try {
      await service.recoverAccess(sessionId, password);
      if (run.current >= 0) onRestored();
    } catch (failure) {
      if (run.current === mine) setError(normaliseError(failure));
    } finally {
      if (run.current >= 0) setRecovering(false);
    }
  };

  const counts = report ? checkCounts(report) : null;
  const showList = report !== null || error === null;
  return (
    <div className="qv-step">
      <StepHeader eyebrow={t("eyebrow")} title={t("title")} description={t("description")} />
      <div className="qv-step__body">
        {counts && (
          <div className="qv-pills">
            <span className="qv-pill" data-tone="success">
              {t("summaryPassed", { count: counts.pass })}
            </span>
            {counts.warn > 0 && (
              <span className="qv-pill" data-tone="warning">
                {t("summaryWarnings", { count: counts.warn })}
              </span>
            )}
            {counts.fail > 0 && (
              <span className="qv-pill" data-tone="danger">
                {t("summaryFailed", { count: counts.fail })}
              </span>
            )}
          </div>
        )}
        {showList && (
          <RowList label={t("title")} readOnly>
            {report === null ? (
              <SkeletonRows count={6} />
            ) : (
              report.checks.map((c, i) => (
                <StepRow
                  key={`${i}-${c.id}`}
                  status={c.status}
                  statusText={t(`common:status.${c.status}`)}
                  title={t(`titles.${c.id}`, { nsSeparator: false })}
                  // the server's parameters are only filled in: none of them is read as an option
                  detail={t(c.messageKey, { nsSeparator: false, replace: formatCheckParams(c.params, i18n.language) })}
                />
              ))
            )}
          </RowList>
        )}
        {report && !report.canInstall && (
          <Callout tone="danger" role="alert">
            {t("blocked")}
          </Callout>
        )}
        {report && offersRecovery(report) && (
          <StepSection icon={<KeyRound size={20} />} title={t("recovery.title")} text={t("recovery.text")}>
            <div className="qv-recovery">
              <Field
                label={t("recovery.label")}
                name="recoveryPassword"
                revealable
                revealLabels={{ show: t("common:actions.show"), hide: t("common:actions.hide") }}
                autoComplete="current-password"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
              <Button variant="secondary" busy={recovering} disabled={!longEnough(password)} onClick={recover}>
                {recovering ? t("recovery.checking") : t("recovery.use")}
              </Button>
            </div>
          </StepSection>
        )}
        {error && <ErrorCallout error={error} />}
      </div>
      <StepFooter
        start={
          <>
            <Button variant="ghost" icon={<ArrowLeft size={18} />} onClick={onBack}>
              {bt("common.back")}
            </Button>
            {(report !== null || error !== null) && (
              <Button variant="ghost" icon={<RefreshCw size={18} />} onClick={() => void check()}>
                {t("retry")}
              </Button>
            )}
          </>
        }
        end={
          <Button variant="primary" icon={<Download size={18} />} disabled={!report?.canInstall} onClick={onInstall}>
            {t("install")}
          </Button>
        }
      />
    </div>
  );
}
