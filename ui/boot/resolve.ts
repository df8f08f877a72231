// What the boot script decides before the first paint, kept apart from the
// document so it can be checked on its own.
import {
  brandOf,
  languageOf,
  motionOf,
  rootAttributes,
  themeOf,
  type Brand,
  type Language,
  type Motion,
  type RootAttributes,
  type StorageRead,
  type Theme,
} from "../brand/appearance.ts";

export interface BootInput {
  prefix: string | null; // the script element's data-storage-prefix
  urlAppearance: boolean; // whether the element carries data-url-appearance
  href: string; // the page address
  read: StorageRead;
}

export interface BootResult {
  attributes: RootAttributes;
  lang: Language | null; // replaces the html element's lang when set
}

interface AddressChoice {
  brand?: Brand;
  theme?: Theme;
  motion?: Motion;
  lang?: Language;
}

function parameterSets(href: string): URLSearchParams[] {
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return [];
  }
  let fragment = url.hash.slice(1);
  const q = fragment.indexOf("?");
  if (q >= 0) fragment = fragment.slice(q + 1);
  return [url.searchParams, new URLSearchParams(fragment)];
}

// The fragment's parameters are read after the query's; a valid later value wins.
export function addressChoice(href: string): AddressChoice {
  const choice: AddressChoice = {};
  for (const params of parameterSets(href)) {
    const brand = brandOf(params.get("brand"));
    const theme = themeOf(params.get("theme"));
    const motion = motionOf(params.get("motion"));
    const lang = languageOf(params.get("lang"));
    if (brand) choice.brand = brand;
    if (theme) choice.theme = theme;
    if (motion) choice.motion = motion;
    if (lang) choice.lang = lang;
  }
  return choice;
}

export function resolveBoot(input: BootInput): BootResult {
  const prefix = input.prefix || "vek";
  const address = input.urlAppearance ? addressChoice(input.href) : {};
  const stored = (field: string) => input.read(`${prefix}.${field}`);
  return {
    attributes: rootAttributes({
      brand: address.brand ?? brandOf(stored("brand")) ?? "toffee",
      theme: address.theme ?? themeOf(stored("theme")) ?? "system",
      motion: address.motion ?? motionOf(stored("motion")) ?? "system",
    }),
    lang: address.lang ?? null,
  };
}
