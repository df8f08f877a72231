// The fingerprint step: the host key the server presented, how to compare it,
// and, when it differs from the one trusted before, the danger path.
import { ArrowLeft, Check, Copy, ShieldAlert } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../brand/controls/Button.tsx";
import { Callout } from "../../brand/controls/Callout.tsx";
import { useBrandText } from "../../brand/text/react.ts";
import { ErrorCallout } from "../errors/ErrorCallout.tsx";
import type { HostProbe, ShownError } from "../native/types.ts";
import { compareCommand, keyChanged, previousFingerprint } from "./fingerprint.ts";
import { StepFooter, StepHeader } from "./StepLayout.tsx";

export interface TrustState {
  busy: boolean;
  error: ShownError | null;
}

export const idleTrust: TrustState = { busy: false, error: null };

const copiedFor = 1500;

function CopyButton({ text }: { text: string }) {
  const bt = useBrandText();
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), copiedFor);
  };
  return (
    <Button
      variant="ghost"
      size="sm"
      className="qv-fingerprint__copy"
      icon={copied ? <Check size={16} /> : <Copy size={16} />}
      aria-label={bt(copied ? "common.copied" : "common.copy")}
      onClick={copy}
    />
  );
}

export interface FingerprintStepProps {
  probe: HostProbe;
  trust: TrustState;
  onBack: () => void;
  onTrust: () => void;
}

export function FingerprintStep({ probe, trust, onBack, onTrust }: FingerprintStepProps) {
  const { t } = useTranslation(["fingerprint", "common"]);
  const bt = useBrandText();
  const changed = keyChanged(probe);
  const previous = previousFingerprint(probe);
  const { algorithm, fingerprint } = probe.hostKey;
  return (
    <div className="qv-step">
      <StepHeader eyebrow={t("eyebrow")} title={t("title")} description={t("description")} />
      <div className="qv-step__body">
        {changed && (
          <Callout tone="danger" role="alert" icon={<ShieldAlert size={20} />} title={t("changedTitle")}>
            <p>{t("changedText")}</p>
            <p className="qv-fingerprint__previous">
              {t("previous")}: <code className="qv-code">{previous}</code>
            </p>
          </Callout>
        )}
        <div className="qv-fingerprint">
          <p className="qv-fingerprint__label">{t("keyLabel", { algorithm })}</p>
          <div className="qv-fingerprint__box">
            <code className="qv-fingerprint__value">{fingerprint}</code>
            <CopyButton text={fingerprint} />
          </div>
        </div>
        <Callout tone="info">
          <p>{t("howToCompare")}</p>
          <code className="qv-code qv-code--block">{compareCommand(algorithm)}</code>
        </Callout>
        {trust.error && <ErrorCallout error={trust.error} />}
      </div>
      <StepFooter
        start={
          <Button variant="ghost" icon={<ArrowLeft size={18} />} disabled={trust.busy} onClick={onBack}>
            {bt("common.back")}
          </Button>
        }
        end={
          <Button variant={changed ? "danger" : "primary"} icon={trust.busy ? undefined : <Check size={18} />} busy={trust.busy} onClick={onTrust}>
            {trust.busy ? t("connecting") : changed ? t("trustChanged") : t("trust")}
          </Button>
        }
      />
    </div>
  );
}
