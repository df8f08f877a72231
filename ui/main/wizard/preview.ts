// The preview's entry to a step ("?step=…"), for looking at a step outside
// the normal flow: the later steps are reached through a fixed demo server.
import type { ServerSetupService } from "../service/serverSetupService.ts";
import type { WizardStep } from "./types.ts";

export const demoTarget = { host: "demo.quorvel.example", port: 22, user: "root" } as const;

export async function previewJump(search: string, service: Pick<ServerSetupService, "probeHost" | "connect">): Promise<WizardStep | null> {
  const wanted = new URLSearchParams(search).get("step");
  if (wanted === "connect") return { step: "connect" };
  if (wanted !== "fingerprint" && wanted !== "preflight" && wanted !== "install") return null;
  const target = { ...demoTarget };
  const auth = { method: "password", password: "" } as const;
  const probe = await service.probeHost(target);
  if (wanted === "fingerprint") return { step: "fingerprint", target, auth, probe };
  const sessionId = await service.connect(target, auth);
  return { step: wanted, sessionId };
}
