// The appearance store: the page's palette, theme and motion, kept in local
// storage under a prefix, shown on the root element and told to subscribers.
import { applyRootAttributes, brandOf, motionOf, rootAttributes, themeOf, type Appearance, type Brand, type Motion, type Theme } from "./appearance.ts";
import { appearanceChangeEvent } from "./appearanceChannel.ts";

export interface AppearanceState extends Appearance {
  resolvedTheme: "light" | "dark";
}

export interface KeyValueStorage {
  get(key: string): string | null;
  set(key: string, value: string): void;
}

// Local storage that reads as empty and drops writes when it is missing or throws.
export function safeStorage(storage: () => Storage | null | undefined = () => globalThis.localStorage): KeyValueStorage {
  return {
    get(key) {
      try {
        return storage()?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        storage()?.setItem(key, value);
      } catch {
        // a full or refused storage keeps the page running on its defaults
      }
    },
  };
}

export interface AppearanceStore {
  get(): AppearanceState;
  set(change: Partial<{ brand: string; theme: string; motion: string }>): void;
  subscribe(listener: (state: AppearanceState) => void): () => void;
}

export interface AppearanceStoreOptions {
  prefix: string;
  storage?: KeyValueStorage;
  root?: Element;
  target?: EventTarget;
  darkQuery?: MediaQueryList | null;
}

const settleMs = 50;

export function createAppearanceStore(options: AppearanceStoreOptions): AppearanceStore {
  const { prefix } = options;
  const storage = options.storage ?? safeStorage();
  const root = options.root ?? document.documentElement;
  const target = options.target ?? window;
  const dark = options.darkQuery !== undefined ? options.darkQuery : (globalThis.matchMedia?.("(prefers-color-scheme: dark)") ?? null);
  const keys = { brand: `${prefix}.brand`, theme: `${prefix}.theme`, motion: `${prefix}.motion` };
  const listeners = new Set<(state: AppearanceState) => void>();

  const readStored = (): Appearance => ({
    brand: brandOf(storage.get(keys.brand)) ?? "toffee",
    theme: themeOf(storage.get(keys.theme)) ?? "system",
    motion: motionOf(storage.get(keys.motion)) ?? "system",
  });
  const resolve = (a: Appearance): AppearanceState => ({
    ...a,
    resolvedTheme: a.theme === "system" ? (dark?.matches ? "dark" : "light") : a.theme,
  });

  let stored = readStored();
  let state = resolve(stored);
  // the boot script's attributes may predate a reset made since
  applyRootAttributes(root, rootAttributes(state));
  const same = (a: Appearance, b: Appearance) => a.brand === b.brand && a.theme === b.theme && a.motion === b.motion;

  // Rewrites the root only when the choice changed; tells subscribers also
  // when only the resolved theme moved.
  const apply = (next: AppearanceState) => {
    const choiceChanged = !same(next, state);
    const resolvedChanged = next.resolvedTheme !== state.resolvedTheme;
    state = next;
    if (choiceChanged) applyRootAttributes(root, rootAttributes(state));
    if (choiceChanged || resolvedChanged) for (const l of [...listeners]) l(state);
  };
  const reread = () => {
    stored = readStored();
    apply(resolve(stored));
  };

  let stopWatching: (() => void) | null = null;
  const watch = () => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const soon = () => {
      if (timer !== undefined) return;
      timer = setTimeout(() => {
        timer = undefined;
        reread();
      }, settleMs);
    };
    const onChange = (e: Event) => {
      if ((e as CustomEvent).detail === prefix) soon();
    };
    const onStorage = (e: Event) => {
      const key = (e as StorageEvent).key;
      if (key === null || key === keys.brand || key === keys.theme || key === keys.motion) soon();
    };
    const onScheme = () => apply(resolve(state));
    target.addEventListener(appearanceChangeEvent, onChange);
    target.addEventListener("storage", onStorage);
    dark?.addEventListener("change", onScheme);
    return () => {
      target.removeEventListener(appearanceChangeEvent, onChange);
      target.removeEventListener("storage", onStorage);
      dark?.removeEventListener("change", onScheme);
      if (timer !== undefined) clearTimeout(timer);
    };
  };

  return {
    get() {
      if (listeners.size === 0) {
        // a stable object while nothing changed, as React's store hook needs
        stored = readStored();
        const next = resolve(stored);
        if (!same(next, state) || next.resolvedTheme !== state.resolvedTheme) state = next;
      }
      return state;
    },
    set(change) {
      const next: Appearance = {
        brand: change.brand !== undefined ? (brandOf(change.brand) ?? "toffee") : state.brand,
        theme: change.theme !== undefined ? (themeOf(change.theme) ?? "system") : state.theme,
        motion: change.motion !== undefined ? (motionOf(change.motion) ?? "system") : state.motion,
      };
      const write = !same(next, stored);
      if (write) {
        storage.set(keys.brand, next.brand);
        storage.set(keys.theme, next.theme);
        storage.set(keys.motion, next.motion);
        stored = next;
      }
      apply(resolve(next));
      if (write) target.dispatchEvent(new CustomEvent(appearanceChangeEvent, { detail: prefix }));
    },
    subscribe(listener) {
      listeners.add(listener);
      if (listeners.size === 1) stopWatching = watch();
      return () => {
        if (!listeners.delete(listener) || listeners.size > 0) return;
        stopWatching?.();
        stopWatching = null;
      };
    },
  };
}

export type { Brand, Theme, Motion };
