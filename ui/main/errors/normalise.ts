import type { ShownError } from "../native/types.ts";

// Any failure as the {code, message} a screen shows: a text code is kept,
// everything else becomes UNKNOWN with the failure's own words.
export function normaliseError(failure: unknown): ShownError {
  if (typeof failure === "object" && failure !== null) {
    const record = failure as { code?: unknown; message?: unknown };
    if (typeof record.code === "string") return { code: record.code, message: "message" in record ? String(record.message) : "" };
    if (typeof record.message === "string") return { code: "UNKNOWN", message: record.message };
  }
  return { code: "UNKNOWN", message: String(failure) };
}
