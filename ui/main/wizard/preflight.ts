// The preflight report as the step shows it: counts, the recovery offer and
// the check parameters formatted for the page's language.
import type { CheckStatus, PreflightReport } from "../native/types.ts";

export function checkCounts(report: PreflightReport): Record<CheckStatus, number> {
  const counts = { pass: 0, warn: 0, fail: 0 };
  for (const c of report.checks) if (c.status in counts) counts[c.status] += 1;
  return counts;
}

// An agent that is there, or half there, can be taken over with its server
// password instead of being installed again.
export const offersRecovery = (report: PreflightReport) =>
  report.checks.some((c) => c.id === "existingAgent" && c.messageKey !== "existingAgent.absent");

// Sizes in gigabytes and megabytes read in the page's language ("33,4" in
// Russian); every other parameter is passed on as the server sent it.
export function formatCheckParams(params: Record<string, unknown> | null | undefined, language: string): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const number = new Intl.NumberFormat(language, { maximumFractionDigits: 1 });
  for (const [name, value] of Object.entries(params ?? {})) {
    const size = (name.endsWith("Gb") || name.endsWith("Mb")) && typeof value === "string" && value.trim() !== "" && Number.isFinite(Number(value));
    out[name] = size ? number.format(Number(value)) : value;
  }
  return out;
}
