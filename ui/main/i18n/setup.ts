// The page's one translation instance with every catalogue in memory.
import { createInstance, type i18n } from "i18next";
import { initReactI18next } from "react-i18next";
import { namespaces, pageCatalogue, type PageLanguage } from "./catalogue.ts";

export function createTranslations(language: PageLanguage): i18n {
  const instance = createInstance();
  void instance.use(initReactI18next).init({
    resources: pageCatalogue,
    lng: language,
    fallbackLng: "ru",
    ns: [...namespaces],
    defaultNS: "common",
    interpolation: { escapeValue: false },
    returnNull: false,
    initAsync: false,
  });
  return instance;
}
