import type { HostProbe, SshAuth, SshTarget } from "../native/types.ts";

export type WizardStep =
  | { step: "welcome" }
  | { step: "connect" }
  | { step: "fingerprint"; target: SshTarget; auth: SshAuth; probe: HostProbe }
  | { step: "preflight"; sessionId: string }
  | { step: "install"; sessionId: string };

export interface WizardProps {
  step: WizardStep;
  onStepChange: (step: WizardStep) => void;
  // the welcome step's add-server button: automatic reopening stops
  onAddServer: () => void;
  // the latest agent version for the server list ("" until known)
  latestAgentVersion: string;
}
