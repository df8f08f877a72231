import { languageOf, type Language } from "../../brand/appearance.ts";
import type { KeyValueStorage } from "../../brand/appearanceStore.ts";

export interface LanguageStore {
  get(): Language;
  set(language: Language): void;
  subscribe(listener: (language: Language) => void): () => void;
}

export const languageKey = "qvr.language";

export function createLanguageStore(storage: KeyValueStorage): LanguageStore {
  const listeners = new Set<(language: Language) => void>();
  const get = () => languageOf(storage.get(languageKey)) ?? "ru";
  return {
    get,
    set(language) {
      if (language === get()) return;
      storage.set(languageKey, language);
      for (const l of [...listeners]) l(language);
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
  };
}
