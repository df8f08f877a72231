// One-time carry-over of a previous version's appearance choice into local
// storage, and the motion reset made at every start.
import { brandOf, languageOf, motionOf, themeOf } from "../../brand/appearance.ts";
import type { KeyValueStorage } from "../../brand/appearanceStore.ts";

const legacyStyles = ["graphite", "glass", "terminal", "графит", "стекло", "терминал"];
const own = (o: object, key: string) => Object.prototype.hasOwnProperty.call(o, key);
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function isLegacyRecord(v: unknown): v is Record<string, unknown> {
  return isRecord(v) && own(v, "style") && typeof v.style === "string" && legacyStyles.includes(v.style.trim().toLowerCase());
}

// Outside the shell the previous version kept its record in local storage.
export function storedLegacyRecord(storage: KeyValueStorage): Record<string, unknown> | null {
  for (const key of ["quorvel.appearance", "quorvel-appearance"]) {
    const text = storage.get(key);
    if (text === null) continue;
    try {
      const value: unknown = JSON.parse(text);
      if (isLegacyRecord(value)) return value;
    } catch {
      // not JSON: try the next key
    }
  }
  return null;
}

const text = (v: unknown) => (typeof v === "string" ? v : undefined);

export function normaliseRecord(record: Record<string, unknown>) {
  const brand = text(record.brand);
  return {
    brand: brand !== undefined && brand !== "" ? (brandOf(brand) ?? "toffee") : "toffee",
    theme: themeOf(text(record.theme)) ?? "system",
    motion: motionOf(text(record.motion)) ?? "system",
    language: languageOf(text(record.language)) ?? "ru",
  };
}

// readPrevious is asked only while "qvr.brand" is absent.
export async function migrateAppearance(storage: KeyValueStorage, readPrevious: () => Promise<unknown>): Promise<void> {
  if (storage.get("qvr.brand") === null) {
    let record: unknown = null;
    try {
      record = await readPrevious();
    } catch {
      record = null;
    }
    if (isRecord(record)) {
      const n = normaliseRecord(record);
      if (["style", "brand", "theme", "motion"].some((k) => own(record as object, k))) {
        storage.set("qvr.brand", n.brand);
        storage.set("qvr.theme", n.theme);
        storage.set("qvr.motion", n.motion);
      }
      if (languageOf(text(record.language)) !== undefined && storage.get("qvr.language") === null) storage.set("qvr.language", n.language);
    }
  }
  // the page offers no motion control: every start follows the desktop again
  if (storage.get("qvr.motion") !== null) storage.set("qvr.motion", "system");
}
