// Brand texts in React: read in the language of the page's translation
// instance, so a language switch re-renders every control at once.
import { useCallback } from "react";
import { useTranslation } from "react-i18next";
import type { BrandKey } from "./catalogue.ts";
import { brandLanguageOf, brandText, type TextParams } from "./lookup.ts";

export type BrandT = (key: BrandKey, params?: TextParams) => string;

export function useBrandText(): BrandT {
  const { i18n } = useTranslation();
  const lang = brandLanguageOf(i18n.resolvedLanguage ?? i18n.language);
  return useCallback((key, params) => brandText(lang, key, params), [lang]);
}
