// The install step: the server password, then the six steps of the
// installation as the native side reports them, its log, a retry with the
// same password, and opening the installed server.
import { ArrowLeft, Download, ExternalLink, KeyRound, Lock, PartyPopper, RefreshCw } from "lucide-react";
import { useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../brand/controls/Button.tsx";
import { Callout } from "../../brand/controls/Callout.tsx";
import { Field } from "../../brand/controls/Field.tsx";
import { ProgressBar } from "../../brand/controls/ProgressBar.tsx";
import { RowList, StepRow } from "../../brand/controls/RowList.tsx";
import { isPhone } from "../app/platform.ts";
import { ErrorCallout } from "../errors/ErrorCallout.tsx";
import { normaliseError } from "../errors/normalise.ts";
import { installStepIds, type InstallStepId, type ServerProfile, type ShownError, type StoredAppearance } from "../native/types.ts";
import { useAlive } from "../servers/useAlive.ts";
import type { ServerSetupService } from "../service/serverSetupService.ts";
import type { NoticeKind } from "../../brand/notifications/notice.ts";
import { applyInstallEvent, failedInstall, installCounts, runningStep, startedProgress, type InstallProgress } from "./install.ts";
import { StepFooter, StepHeader, StepSection } from "./StepLayout.tsx";
import { longEnough, serverPasswordMinimum } from "./validation.ts";

export type Notify = (title: string, body: string, external?: boolean, kind?: NoticeKind, id?: string) => Promise<boolean>;

export interface InstallStepProps {
  service: ServerSetupService;
  sessionId: string;
  appearance: StoredAppearance;
  notify: Notify;
  onBackToChecks: () => void;
  onInstalled: () => void;
}

const hinted: ReadonlySet<InstallStepId> = new Set(["upload", "systemUser", "config"]);

export function InstallStep({ service, sessionId, appearance, notify, onBackToChecks, onInstalled }: InstallStepProps) {
  const { t } = useTranslation(["install", "common"]);
  const [password, setPassword] = useState("");
  const [repeat, setRepeat] = useState("");
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const [running, setRunning] = useState(false);
  const [installed, setInstalled] = useState<ServerProfile | null>(null);
  const [opening, setOpening] = useState(false);
  const [openError, setOpenError] = useState<ShownError | null>(null);
  const starting = useRef(false);
  const alive = useAlive();

  const start = async () => {
    if (starting.current) return;
    starting.current = true;
    setProgress(startedProgress());
    setOpenError(null);
    setRunning(true);
    try {
      const profile = await service.installAgent(sessionId, appearance, password, (event) => setProgress((p) => (p ? applyInstallEvent(p, event) : p)));
      void notify(t("common:notifications.installComplete"), t("common:notifications.installBody"), document.hidden, "success", `install/${profile.id}`).catch(() => undefined);
      if (!alive.current) return;
      setInstalled(profile);
      onInstalled();
    } catch (failure) {
      const shown = normaliseError(failure);
      setProgress((p) => (p ? failedInstall(p, shown) : p));
    } finally {
      starting.current = false;
      setRunning(false);
    }
  };

  const open = async () => {
    if (!installed || opening) return;
    setOpening(true);
    setOpenError(null);
    try {
      const { url } = await service.openServer(installed.id, appearance);
      // null: the native side opens the server's window itself
      if (url !== null && alive.current) window.location.replace(url);
    } catch (failure) {
      if (alive.current) setOpenError(normaliseError(failure));
    } finally {
      if (alive.current) setOpening(false);
    }
  };

  const started = progress !== null;
  const completed = progress?.completed === true;
  const short = password.length > 0 && !longEnough(password);
  const mismatch = repeat !== "" && repeat !== password;
  const counts = progress ? installCounts(progress) : null;
  const now = progress ? runningStep(progress) : undefined;
  const error = openError ?? progress?.error ?? null;
  const canRetry = progress?.error != null && !running && !completed;
  const reveal = { show: t("common:actions.show"), hide: t("common:actions.hide") };

  return (
    <div className="qv-step">
      {completed ? (
        <StepHeader eyebrow={t("doneEyebrow")} title={t("doneTitle")} description={t("doneDescription")} />
      ) : (
        <StepHeader eyebrow={t("eyebrow")} title={t("title")} description={t("description")} />
      )}
      <div className="qv-step__body">
        {!started && (
          <StepSection icon={<KeyRound size={20} />} title={t("password.title")} text={t("password.text")}>
            <Field
              label={t("password.label")}
              name="serverPassword"
              revealable
              revealLabels={reveal}
              autoComplete="new-password"
              hint={t("password.hint", { count: serverPasswordMinimum })}
              error={short ? t("password.short", { count: serverPasswordMinimum }) : undefined}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
            <Field
              label={t("password.repeat")}
              name="serverPasswordRepeat"
              type="password"
              autoComplete="new-password"
              error={mismatch ? t("password.mismatch") : undefined}
              value={repeat}
              onChange={(e) => setRepeat(e.target.value)}
            />
          </StepSection>
        )}
        {progress && counts && (
          <div className="qv-install">
            <p className="qv-install__count">
              <span>{t("common:wizard.progressLabel", { current: counts.current, total: counts.total })}</span>
              <span className="qv-install__percent">{`${counts.percent}%`}</span>
            </p>
            <ProgressBar value={counts.percent / 100} label={t("progress")} />
            <p className="vek-sr-only" aria-live="polite">
              {now ? t(`steps.${now}`) : ""}
            </p>
            <RowList label={t("progress")} readOnly>
              {installStepIds.map((id) => (
                <StepRow
                  key={id}
                  status={progress.steps[id]}
                  statusText={t(`common:status.${progress.steps[id]}`)}
                  title={t(`steps.${id}`)}
                  detail={hinted.has(id) ? t(`stepHints.${id}`) : undefined}
                />
              ))}
            </RowList>
          </div>
        )}
        {completed ? (
          <Callout tone="success" icon={<PartyPopper size={20} />}>
            {t(isPhone() ? "doneHintMobile" : "doneHint")}
          </Callout>
        ) : (
          <Callout tone="info" icon={<Lock size={20} />}>
            {t("noOpenPorts")}
          </Callout>
        )}
        {error && <ErrorCallout error={error} />}
        {progress && progress.log.length > 0 && (
          <details className="qv-disclosure">
            <summary>{t("log")}</summary>
            <pre className="qv-log">{progress.log.join("\n")}</pre>
          </details>
        )}
      </div>
      <StepFooter
        start={
          !completed && (
            <Button variant="ghost" icon={<ArrowLeft size={18} />} disabled={running} onClick={onBackToChecks}>
              {t("backToChecks")}
            </Button>
          )
        }
        end={
          !started ? (
            <Button variant="primary" icon={<Download size={18} />} disabled={!longEnough(password) || repeat !== password} onClick={() => void start()}>
              {t("start")}
            </Button>
          ) : canRetry ? (
            <Button variant="primary" icon={<RefreshCw size={18} />} onClick={() => void start()}>
              {t("retry")}
            </Button>
          ) : (
            <Button variant="primary" icon={<ExternalLink size={18} />} busy={opening} disabled={!completed} onClick={() => void open()}>
              {t("openSetup")}
            </Button>
          )
        }
      />
    </div>
  );
}
