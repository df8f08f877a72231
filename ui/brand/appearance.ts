// The appearance rules every page shares: which stored or addressed values are
// valid, and how a choice shows on the root element.

export type Brand = "toffee" | "cocoa" | "forest";
export type Theme = "system" | "light" | "dark";
export type Motion = "system" | "full" | "reduced";
export type Language = "ru" | "en";

export interface Appearance {
  brand: Brand;
  theme: Theme;
  motion: Motion;
}

const brands: Readonly<Record<string, Brand>> = { toffee: "toffee", cocoa: "cocoa", forest: "forest", sunset: "toffee" };
const themes: Readonly<Record<string, Theme>> = { system: "system", light: "light", dark: "dark" };
const motions: Readonly<Record<string, Motion>> = { system: "system", full: "full", reduced: "reduced" };
const languages: Readonly<Record<string, Language>> = { ru: "ru", en: "en" };

// Own properties only, so "__proto__" or "constructor" match nothing.
function lookup<T>(table: Readonly<Record<string, T>>, value: string | null | undefined): T | undefined {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(table, value) ? table[value] : undefined;
}

export const brandOf = (value: string | null | undefined) => lookup(brands, value);
export const themeOf = (value: string | null | undefined) => lookup(themes, value);
export const motionOf = (value: string | null | undefined) => lookup(motions, value);
export const languageOf = (value: string | null | undefined) => lookup(languages, value);

export type StorageRead = (key: string) => string | null;

// Reads "<prefix>.<field>"; storage that is missing or throws reads as nothing.
export function storageReader(storage: () => Storage | null | undefined): StorageRead {
  return (key) => {
    try {
      return storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  };
}

export function browserStorage(): Storage | null | undefined {
  return globalThis.localStorage;
}

export function storedAppearance(read: StorageRead, prefix: string): Appearance {
  return {
    brand: brandOf(read(`${prefix}.brand`)) ?? "toffee",
    theme: themeOf(read(`${prefix}.theme`)) ?? "system",
    motion: motionOf(read(`${prefix}.motion`)) ?? "system",
  };
}

export interface RootAttributes {
  "data-brand": Brand;
  "data-theme": "light" | "dark" | null;
  "data-reduce-motion": "true" | "false" | null;
}

export function rootAttributes(a: Appearance): RootAttributes {
  return {
    "data-brand": a.brand,
    "data-theme": a.theme === "system" ? null : a.theme,
    "data-reduce-motion": a.motion === "full" ? "false" : a.motion === "reduced" ? "true" : null,
  };
}

export function applyRootAttributes(root: Element, attrs: RootAttributes): void {
  for (const [name, value] of Object.entries(attrs)) {
    if (value === null) root.removeAttribute(name);
    else root.setAttribute(name, value);
  }
}

// Puts the palette stored under the prefix on the root element.
export function showStoredAppearance(prefix: string): void {
  applyRootAttributes(document.documentElement, rootAttributes(storedAppearance(storageReader(browserStorage), prefix)));
}
