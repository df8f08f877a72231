// The JSON shapes that cross the bridge between the main page and the native
// side, declared once.

export interface SshTarget {
  host: string;
  port: number;
  user: string;
}

export type SshAuth = { method: "password"; password: string } | { method: "key"; path: string; passphrase: string | null };

export interface HostKey {
  algorithm: string;
  fingerprint: string;
}

export type HostKeyStatus = { kind: "new" } | { kind: "known" } | { kind: "changed"; previous: string };

export interface HostProbe {
  hostKey: HostKey;
  status: HostKeyStatus;
}

export type CheckStatus = "pass" | "warn" | "fail";

export interface CheckResult {
  id: string;
  status: CheckStatus;
  messageKey: string;
  params: Record<string, string>;
}

export interface PreflightReport {
  checks: CheckResult[];
  canInstall: boolean;
}

export const installStepIds = ["upload", "systemUser", "config", "service", "health", "deviceKey"] as const;
export type InstallStepId = (typeof installStepIds)[number];

export type InstallEvent =
  | { kind: "stepStarted"; stepId: string }
  | { kind: "stepFinished"; stepId: string }
  | { kind: "stepFailed"; stepId: string; code: string; message: string }
  | { kind: "log"; line: string }
  | { kind: "completed" };

export interface ServerProfile {
  id: string;
  target: SshTarget;
  installedAt: number;
  agentVersion: string;
}

// The appearance argument of server_open and ssh_install_agent.
export interface StoredAppearance {
  style: "glass";
  brand: "toffee" | "cocoa" | "forest";
  theme: "system" | "light" | "dark";
  motion: "system" | "full" | "reduced";
  language: "ru" | "en";
}

export interface AppUpdateOffer {
  current: string;
  latest: string;
  notesUrl: string;
  downloadUrl: string;
  installsItself: boolean;
}

export interface ServerOpenResult {
  url: string | null;
}

export interface TrayLaunch {
  minimized: boolean;
  trayAvailable: boolean;
}

// Every rejection a screen receives.
export interface ShownError {
  code: string;
  message: string;
}
