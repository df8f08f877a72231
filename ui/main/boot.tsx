// The main page's boot: appearance, translations, start minimised, the tray,
// then the first render, after which the window is shown.
import "./main.css";
import { StrictMode, useLayoutEffect, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { createAppearanceStore, safeStorage } from "../brand/appearanceStore.ts";
import { syncBodyAppearance } from "../brand/notifications/bodyAppearance.ts";
import { installShortcutGuard } from "../brand/shortcuts.ts";
import { createTooltipController } from "../brand/tooltip.ts";
import { WindowFrame, type WindowControls } from "../brand/WindowFrame.tsx";
import { loadInterfaceFonts } from "../fonts/load.ts";
import { createDesktopPreferences } from "./appearance/desktopPreferences.ts";
import { createLanguageStore } from "./appearance/languageStore.ts";
import { migrateAppearance, storedLegacyRecord } from "./appearance/migration.ts";
import { startAppearanceMirror, startWindowTheme } from "./appearance/mirror.ts";
import { App } from "./app/App.tsx";
import { isPhone } from "./app/platform.ts";
import { wireTray } from "./app/tray.ts";
import { createTranslations } from "./i18n/setup.ts";
import { nativeClient, type NativeClient } from "./native/client.ts";
import type { TrayLaunch } from "./native/types.ts";
import { TitleBarExtras } from "./notifications/TitleBarExtras.tsx";
import { flushBeforeClose, startNotifications } from "./notifications/startup.ts";
import { createNativeService } from "./service/nativeService.ts";
import { createPreviewService } from "./service/previewService.ts";

const report = (error: unknown) => console.error(error);

function windowControls(client: NativeClient): WindowControls {
  const w = client.window;
  return {
    startDragging: () => w.startDragging(),
    toggleMaximize: () => w.toggleMaximize(),
    minimize: () => w.minimize(),
    close: () => w.close(),
    isMaximized: () => w.isMaximized(),
    onResized: (listener) => {
      window.addEventListener("resize", listener);
      return () => window.removeEventListener("resize", listener);
    },
  };
}

export async function boot(): Promise<void> {
  // Marks read by the start benchmark.
  performance.mark("qv-boot");
  // fetched while the boot waits for native answers
  const fontsLoaded = loadInterfaceFonts();
  const client = nativeClient();
  const phone = isPhone();
  let revealed = false;
  const reveal = () => {
    if (revealed || !client) return;
    revealed = true;
    void client.window.show().catch(report);
  };

  try {
    if (phone) document.documentElement.classList.remove("vek-scrollbars");
    if (client) installShortcutGuard({ development: false });
    const rootElement = document.getElementById("root");
    if (!rootElement) throw new Error("В index.html нет элемента #root");

    const storage = safeStorage();
    await migrateAppearance(storage, () => (client ? client.invoke("get_appearance") : Promise.resolve(storedLegacyRecord(storage))));
    const appearanceStore = createAppearanceStore({ prefix: "qvr", storage });
    const language = createLanguageStore(storage);
    if (client) {
      startAppearanceMirror({ appearance: appearanceStore, language, storage, save: (json) => client.invoke("save_appearance", { json }), report });
      startWindowTheme(appearanceStore, (value) => client.invoke("plugin:window|set_theme", { value }));
    }
    syncBodyAppearance();
    const translations = createTranslations(language.get());
    const trayPreferences = createDesktopPreferences(storage);

    let startHidden = false;
    if (client && !phone) {
      const launch = await client.invoke<TrayLaunch>("tray_launch");
      if (launch.minimized && launch.trayAvailable && trayPreferences.get().autostartMinimized) {
        await client.invoke("app_start_hidden");
        startHidden = true;
      }
      await wireTray(client, language, trayPreferences);
      startNotifications(client);
    }

    const serverSetupService = client ? createNativeService(client) : createPreviewService();
    createTooltipController();
    await fontsLoaded;
    const root = createRoot(rootElement, {
      onUncaughtError: (error) => {
        reveal();
        report(error);
      },
    });
    // Shown with the first commit: the start-up sequence that decides the
    // first screen runs after it, and a hidden window does not run it. Until
    // it has decided, only the title bar shows.
    const onCommitted = () => {
      performance.mark("qv-committed");
      if (!startHidden) reveal();
    };
    const onFirstShown = () => performance.mark("qv-first-screen");
    performance.mark("qv-render");
    root.render(
      <StrictMode>
        <I18nextProvider i18n={translations}>
          <FirstCommit onCommitted={onCommitted}>
            <WindowFrame title="Quorvel" controls={client ? windowControls(client) : null} beforeClose={flushBeforeClose} extra={<TitleBarExtras />}>
              <App
                appearanceStore={appearanceStore}
                language={language}
                trayPreferences={trayPreferences}
                autostart={client !== null && !phone}
                serverSetupService={serverSetupService}
                client={client}
                onFirstShown={onFirstShown}
              />
            </WindowFrame>
          </FirstCommit>
        </I18nextProvider>
      </StrictMode>,
    );
  } catch (error) {
    // a boot that fails still shows its (empty) window
    reveal();
    throw error;
  }
}

// Revealed from a layout effect, which runs right after the commit: passive
// effects wait for a paint, which a hidden window does not make, and came
// about 140 ms after the commit.
function FirstCommit({ onCommitted, children }: { onCommitted: () => void; children: ReactNode }) {
  useLayoutEffect(onCommitted, []);
  return <>{children}</>;
}
