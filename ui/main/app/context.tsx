// What every screen of the main page reaches: the stores made at boot and the
// server setup service.
import { createContext, useContext, useMemo, useSyncExternalStore } from "react";
import type { AppearanceState, AppearanceStore } from "../../brand/appearanceStore.ts";
import type { Language } from "../../brand/appearance.ts";
import type { DesktopPreferences, DesktopPreferencesStore } from "../appearance/desktopPreferences.ts";
import type { LanguageStore } from "../appearance/languageStore.ts";
import type { NativeClient } from "../native/client.ts";
import type { StoredAppearance } from "../native/types.ts";
import type { ServerSetupService } from "../service/serverSetupService.ts";

export interface PageProps {
  appearanceStore: AppearanceStore;
  language: LanguageStore;
  trayPreferences: DesktopPreferencesStore;
  // true in the shell and not on a phone
  autostart: boolean;
  serverSetupService: ServerSetupService;
  // the shell's page API; null outside the shell
  client: NativeClient | null;
}

export const PageContext = createContext<PageProps | null>(null);

export function usePage(): PageProps {
  const page = useContext(PageContext);
  if (!page) throw new Error("страница собрана без PageContext");
  return page;
}

export function useAppearance(): AppearanceState {
  const { appearanceStore } = usePage();
  return useSyncExternalStore(appearanceStore.subscribe, appearanceStore.get);
}

export function useLanguage(): Language {
  const { language } = usePage();
  return useSyncExternalStore(language.subscribe, language.get);
}

export function useDesktopPreferences(): DesktopPreferences {
  const { trayPreferences } = usePage();
  return useSyncExternalStore(trayPreferences.subscribe, trayPreferences.get);
}

export function appearanceArgument(state: AppearanceState, language: Language): StoredAppearance {
  return { style: "glass", brand: state.brand, theme: state.theme, motion: state.motion, language };
}

// The appearance argument of server_open and ssh_install_agent, as of now.
export function useAppearanceArgument(): StoredAppearance {
  const { brand, theme, motion, resolvedTheme } = useAppearance();
  const language = useLanguage();
  return useMemo(() => appearanceArgument({ brand, theme, motion, resolvedTheme }, language), [brand, theme, motion, resolvedTheme, language]);
}
