// The install step's progress: six steps moved by the installation's events,
// the newest log lines, the first failure and whether it completed.
import { installStepIds, type InstallEvent, type InstallStepId, type ShownError } from "../native/types.ts";

export type InstallStepState = "pending" | "running" | "pass" | "fail";

export interface InstallProgress {
  steps: Record<InstallStepId, InstallStepState>;
  log: string[];
  error: ShownError | null;
  completed: boolean;
}

export const logLimit = 200;

export function startedProgress(): InstallProgress {
  return {
    steps: Object.fromEntries(installStepIds.map((id) => [id, "pending"])) as Record<InstallStepId, InstallStepState>,
    log: [],
    error: null,
    completed: false,
  };
}

const isStepId = (id: unknown): id is InstallStepId => typeof id === "string" && (installStepIds as readonly string[]).includes(id);

function withStep(p: InstallProgress, id: string, state: InstallStepState): InstallProgress {
  return isStepId(id) ? { ...p, steps: { ...p.steps, [id]: state } } : p;
}

// Events come from the native side: anything of an unknown shape changes nothing.
export function applyInstallEvent(p: InstallProgress, e: InstallEvent): InstallProgress {
  switch (e?.kind) {
    case "stepStarted":
      return withStep(p, e.stepId, "running");
    case "stepFinished":
      return withStep(p, e.stepId, "pass");
    case "stepFailed":
      return { ...withStep(p, e.stepId, "fail"), error: { code: String(e.code), message: String(e.message ?? "") } };
    case "log": {
      const log = [...p.log, String(e.line)];
      return { ...p, log: log.length > logLimit ? log.slice(log.length - logLimit) : log };
    }
    case "completed":
      return { ...p, completed: true };
    default:
      return p;
  }
}

// The step failure that came first explains the installation better than the
// call's own rejection, which only repeats or wraps it.
export function failedInstall(p: InstallProgress, rejection: ShownError): InstallProgress {
  return p.error ? p : { ...p, error: rejection };
}

export function installCounts(p: InstallProgress): { current: number; total: number; percent: number } {
  const states = installStepIds.map((id) => p.steps[id]);
  const current = Math.min(installStepIds.length, states.filter((s) => s !== "pending").length);
  const passed = states.filter((s) => s === "pass").length;
  return { current, total: installStepIds.length, percent: Math.round((passed / installStepIds.length) * 100) };
}

export const runningStep = (p: InstallProgress): InstallStepId | undefined => installStepIds.find((id) => p.steps[id] === "running");
