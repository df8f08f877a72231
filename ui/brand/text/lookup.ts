// The brand library's text lookup: "{name}" placeholders and ICU plural
// choices. Written here because i18next's own format ("{{name}}") differs and
// the brand texts need only this small part of ICU.
import { brandCatalogue, brandLanguages, type BrandKey, type BrandLanguage } from "./catalogue.ts";

export type TextParams = Readonly<Record<string, string | number>>;

type Part = string | { name: string } | { name: string; branches: ReadonlyMap<string, Part[]> };

function parse(text: string, key: string): Part[] {
  let i = 0;
  const fail = (): never => {
    throw new Error(`строка ${key} испорчена`);
  };
  const parseUntil = (closing: boolean): Part[] => {
    const parts: Part[] = [];
    let literal = "";
    while (i < text.length) {
      const c = text[i]!;
      if (c === "}") {
        if (!closing) fail();
        break;
      }
      if (c !== "{") {
        literal += c;
        i++;
        continue;
      }
      if (literal) parts.push(literal);
      literal = "";
      i++;
      parts.push(parseArgument());
    }
    if (literal) parts.push(literal);
    return parts;
  };
  const parseArgument = (): Part => {
    const end = text.indexOf("}", i);
    const comma = text.indexOf(",", i);
    if (end < 0) fail();
    if (comma < 0 || comma > end) {
      const name = text.slice(i, end).trim();
      i = end + 1;
      return { name };
    }
    const name = text.slice(i, comma).trim();
    const typeEnd = text.indexOf(",", comma + 1);
    if (typeEnd < 0 || text.slice(comma + 1, typeEnd).trim() !== "plural") fail();
    i = typeEnd + 1;
    const branches = new Map<string, Part[]>();
    for (;;) {
      while (/\s/.test(text[i] ?? "")) i++;
      if (text[i] === "}") break;
      const open = text.indexOf("{", i);
      if (open < 0) fail();
      const selector = text.slice(i, open).trim();
      i = open + 1;
      branches.set(selector, parseUntil(true));
      if (text[i] !== "}") fail();
      i++;
    }
    i++;
    if (!branches.has("other")) fail();
    return { name, branches };
  };
  const parts = parseUntil(false);
  return parts;
}

// The plural rules and number format are made on first use: making them
// loads the language's locale data, about 10 ms on a page's first start.
class LanguageCache {
  readonly parsed = new Map<string, Part[]>();
  #plural: Intl.PluralRules | undefined;
  #number: Intl.NumberFormat | undefined;
  constructor(private readonly lang: BrandLanguage) {}
  get plural(): Intl.PluralRules {
    return (this.#plural ??= new Intl.PluralRules(this.lang));
  }
  get number(): Intl.NumberFormat {
    return (this.#number ??= new Intl.NumberFormat(this.lang));
  }
}

const caches = new Map<BrandLanguage, LanguageCache>();

function cacheOf(lang: BrandLanguage): LanguageCache {
  let cache = caches.get(lang);
  if (!cache) {
    cache = new LanguageCache(lang);
    caches.set(lang, cache);
  }
  return cache;
}

function isLanguage(lang: string): lang is BrandLanguage {
  return (brandLanguages as string[]).includes(lang);
}

function render(parts: Part[], params: TextParams, cache: LanguageCache, count: number | null): string {
  let out = "";
  for (const part of parts) {
    if (typeof part === "string") {
      out += count !== null && part.includes("#") ? part.replaceAll("#", cache.number.format(count)) : part;
    } else if ("branches" in part) {
      const n = Number(params[part.name] ?? 0);
      const branch = part.branches.get(`=${n}`) ?? part.branches.get(cache.plural.select(n)) ?? part.branches.get("other")!;
      out += render(branch, params, cache, n);
    } else {
      out += String(params[part.name] ?? `{${part.name}}`);
    }
  }
  return out;
}

function checkedLanguage(lang: string): BrandLanguage {
  if (!isLanguage(lang)) throw new Error(`язык ${lang} не входит в ${brandLanguages.join(", ")}`);
  return lang;
}

// Formats a message of the catalogue's form without caching it.
export function formatBrandMessage(lang: string, source: string, params: TextParams = {}): string {
  return render(parse(source, source), params, cacheOf(checkedLanguage(lang)), null);
}

export function brandText(lang: string, key: BrandKey | string, params: TextParams = {}): string {
  const language = checkedLanguage(lang);
  const texts: Readonly<Record<string, string>> = brandCatalogue[language];
  if (!Object.prototype.hasOwnProperty.call(texts, key)) throw new Error(`нет строки ${key}`);
  const cache = cacheOf(language);
  let parts = cache.parsed.get(key);
  if (!parts) {
    parts = parse(texts[key]!, key);
    cache.parsed.set(key, parts);
  }
  return render(parts, params, cache, null);
}

// The language the brand texts are read in for a page language: English for
// anything but the two catalogue languages.
export function brandLanguageOf(lang: string | undefined): BrandLanguage {
  return lang !== undefined && isLanguage(lang) ? lang : "en";
}
