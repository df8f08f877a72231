// The setup wizard: the current step in its frame, and the transitions
// between steps. The step itself is held by the top-level page component;
// the connection form lives as long as the page.
import "./wizard.css";
import { useEffect, useRef, useState } from "react";
import { useAppearanceArgument, usePage } from "../app/context.tsx";
import { normaliseError } from "../errors/normalise.ts";
import type { HostProbe, SshAuth, SshTarget } from "../native/types.ts";
import { ConnectStep } from "./ConnectStep.tsx";
import { FingerprintStep, idleTrust, type TrustState } from "./FingerprintStep.tsx";
import { needsTrust } from "./fingerprint.ts";
import { InstallStep, type Notify } from "./InstallStep.tsx";
import { PreflightStep } from "./PreflightStep.tsx";
import { previewJump } from "./preview.ts";
import type { WizardProps, WizardStep } from "./types.ts";
import { emptyConnectForm, withoutSecrets, type ConnectForm } from "./validation.ts";
import { WelcomeStep } from "./WelcomeStep.tsx";
import { WizardFrame } from "./WizardFrame.tsx";

// What the user typed on the last visit of the connect step that reached the
// server; kept while the page lives, whichever screen shows meanwhile.
let connectForm: ConnectForm = emptyConnectForm;
let previewDone = false;

const noNotify: Notify = async () => false;

export function Wizard({ step, onStepChange, onAddServer, latestAgentVersion, notify = noNotify }: WizardProps & { notify?: Notify }) {
  const { serverSetupService: service } = usePage();
  const appearance = useAppearanceArgument();
  const [trust, setTrust] = useState<TrustState>(idleTrust);
  // The step as last shown; null once the wizard has left the screen. Answers
  // that arrive for a step no longer shown change nothing.
  const shown = useRef<WizardStep | null>(step);
  shown.current = step;
  useEffect(() => {
    shown.current = step;
    return () => void (shown.current = null);
  }, [step]);

  const hangUp = (sessionId: string) => void service.disconnect(sessionId).catch(() => undefined);

  const trustAndConnect = async (at: Extract<WizardStep, { step: "fingerprint" }>) => {
    setTrust({ busy: true, error: null });
    try {
      if (needsTrust(at.probe)) await service.trustHost(at.target, at.probe.hostKey);
      const sessionId = await service.connect(at.target, at.auth);
      if (shown.current !== at) {
        // nobody can reach this session any more
        hangUp(sessionId);
        return;
      }
      connectForm = withoutSecrets(connectForm);
      setTrust(idleTrust);
      onStepChange({ step: "preflight", sessionId });
    } catch (failure) {
      if (shown.current === at) setTrust({ busy: false, error: normaliseError(failure) });
    }
  };

  const probed = (form: ConnectForm, target: SshTarget, auth: SshAuth, probe: HostProbe) => {
    connectForm = form;
    const next = { step: "fingerprint", target, auth, probe } as const;
    shown.current = next;
    setTrust(idleTrust);
    onStepChange(next);
    if (!needsTrust(probe)) void trustAndConnect(next);
  };

  // The preview's entry to a step, once per page, after the first render.
  useEffect(() => {
    if (previewDone) return;
    previewDone = true;
    void previewJump(window.location.search, service).catch(() => null).then((jump) => {
      if (jump && shown.current) onStepChange(jump);
    });
  }, []);

  let card;
  switch (step.step) {
    case "welcome":
      card = <WelcomeStep onAddServer={onAddServer} latestAgentVersion={latestAgentVersion} />;
      break;
    case "connect":
      card = <ConnectStep service={service} initial={connectForm} onBack={() => onStepChange({ step: "welcome" })} onProbed={probed} />;
      break;
    case "fingerprint":
      card = (
        <FingerprintStep
          probe={step.probe}
          trust={trust}
          onBack={() => {
            setTrust(idleTrust);
            onStepChange({ step: "connect" });
          }}
          onTrust={() => void trustAndConnect(step)}
        />
      );
      break;
    case "preflight":
      card = (
        <PreflightStep
          key={step.sessionId}
          service={service}
          sessionId={step.sessionId}
          onBack={() => {
            hangUp(step.sessionId);
            setTrust(idleTrust);
            onStepChange({ step: "connect" });
          }}
          onInstall={() => onStepChange({ step: "install", sessionId: step.sessionId })}
          onRestored={() => {
            hangUp(step.sessionId);
            if (shown.current === step) onStepChange({ step: "welcome" });
          }}
        />
      );
      break;
    case "install":
      card = (
        <InstallStep
          key={step.sessionId}
          service={service}
          sessionId={step.sessionId}
          appearance={appearance}
          notify={notify}
          onBackToChecks={() => onStepChange({ step: "preflight", sessionId: step.sessionId })}
          onInstalled={() => {
            if (shown.current === step) hangUp(step.sessionId);
          }}
        />
      );
      break;
  }
  return (
    <main data-screen="wizard" data-step={step.step}>
      <WizardFrame step={step.step}>{card}</WizardFrame>
    </main>
  );
}
