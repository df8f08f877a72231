// Mirrors the appearance to the native side, which colours the window before
// the page loads and hands the look to the server's agent.
import type { AppearanceState, AppearanceStore, KeyValueStorage } from "../../brand/appearanceStore.ts";
import type { LanguageStore } from "./languageStore.ts";

const backgrounds = {
  toffee: { light: "#FBF6F0", dark: "#17100B" },
  cocoa: { light: "#F6F1EC", dark: "#161210" },
  forest: { light: "#F7F7F2", dark: "#10130E" },
} as const;

export function windowBackground(brand: AppearanceState["brand"], resolved: "light" | "dark"): string {
  return (backgrounds[brand] ?? backgrounds.toffee)[resolved];
}

export function mirrorLanguage(tag: string): "ru" | "en" | "system" {
  const base = tag.split(/[-_.]/)[0]!.toLowerCase();
  return base === "ru" || base === "en" ? base : "system";
}

// The snapshot text without "chosen", members in the file's order.
export function snapshotText(state: AppearanceState, language: string): string {
  const brand = state.brand in backgrounds ? state.brand : "toffee";
  const theme = ["system", "light", "dark"].includes(state.theme) ? state.theme : "system";
  const resolvedTheme = theme === "system" ? (state.resolvedTheme === "dark" ? "dark" : "light") : (theme as "light" | "dark");
  return JSON.stringify({
    version: 1,
    brand,
    theme,
    resolvedTheme,
    motion: ["system", "full", "reduced"].includes(state.motion) ? state.motion : "system",
    language: mirrorLanguage(language),
    windowBackground: windowBackground(brand, resolvedTheme),
  });
}

export function chosenKeys(storage: KeyValueStorage): string[] {
  return ["brand", "theme", "motion", "language"].filter((k) => storage.get(`qvr.${k}`) !== null);
}

export interface MirrorOptions {
  appearance: AppearanceStore;
  language: LanguageStore;
  storage: KeyValueStorage;
  save: (json: string) => Promise<unknown>;
  report: (error: unknown) => void;
}

// At most one save in flight; changes meanwhile are folded into the newest
// snapshot, sent once after it settles. A failed text is not retried until
// the snapshot changes.
export function startAppearanceMirror({ appearance, language, storage, save, report }: MirrorOptions): () => void {
  let lastSent: string | null = null;
  let writing = false;
  let scheduled = false;
  let stopped = false;

  const check = () => {
    scheduled = false;
    if (stopped || writing) return;
    const text = snapshotText(appearance.get(), language.get());
    if (text === lastSent) return;
    lastSent = text;
    writing = true;
    const full = JSON.stringify({ ...JSON.parse(text), chosen: chosenKeys(storage) });
    void save(full)
      .catch(report)
      .finally(() => {
        writing = false;
        schedule();
      });
  };
  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    queueMicrotask(check);
  };

  const offAppearance = appearance.subscribe(schedule);
  const offLanguage = language.subscribe(schedule);
  schedule();
  return () => {
    stopped = true;
    offAppearance();
    offLanguage();
  };
}

// Gives the window the chosen theme (null follows the desktop) whenever it changes.
export function startWindowTheme(appearance: AppearanceStore, setTheme: (value: "light" | "dark" | null) => Promise<unknown>): () => void {
  let last: string | undefined;
  const send = () => {
    const theme = appearance.get().theme;
    if (theme === last) return;
    last = theme;
    void setTheme(theme === "system" ? null : theme).catch(() => undefined);
  };
  send();
  return appearance.subscribe(send);
}
