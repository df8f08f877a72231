import type { KeyValueStorage } from "../../brand/appearanceStore.ts";

export interface DesktopPreferences {
  onClose: "tray" | "quit";
  autostartMinimized: boolean;
}

export interface DesktopPreferencesStore {
  get(): DesktopPreferences;
  set(change: Partial<DesktopPreferences>): void;
  subscribe(listener: (prefs: DesktopPreferences) => void): () => void;
}

const keys = { onClose: "qvr.onClose", autostartMinimized: "qvr.autostartMinimized" };

// Read once when made; absent values mean close to tray and start minimised.
export function createDesktopPreferences(storage: KeyValueStorage): DesktopPreferencesStore {
  const minimized = storage.get(keys.autostartMinimized);
  let prefs: DesktopPreferences = {
    onClose: storage.get(keys.onClose) === "quit" ? "quit" : "tray",
    autostartMinimized: minimized === null || minimized === "true",
  };
  const listeners = new Set<(prefs: DesktopPreferences) => void>();
  return {
    get: () => prefs,
    set(change) {
      const next = { ...prefs, ...change };
      if (next.onClose === prefs.onClose && next.autostartMinimized === prefs.autostartMinimized) return;
      prefs = next;
      storage.set(keys.onClose, prefs.onClose);
      storage.set(keys.autostartMinimized, String(prefs.autostartMinimized));
      for (const l of [...listeners]) l(prefs);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
