// The tray menu the page describes, and the tray's events.
import { buildTraySnapshot, type Snapshot } from "../../brand/tray/snapshot.ts";
import type { Language } from "../../brand/appearance.ts";
import type { NativeClient } from "../native/client.ts";
import type { DesktopPreferences, DesktopPreferencesStore } from "../appearance/desktopPreferences.ts";
import type { LanguageStore } from "../appearance/languageStore.ts";

export function trayMenu(language: Language, prefs: DesktopPreferences): Snapshot {
  return buildTraySnapshot({ product: "Quorvel", lang: language, actions: [], checkUpdates: true, confirmQuit: false, closeToTray: prefs.onClose === "tray" });
}

// Sends the menu now and after every change of the language or the desktop
// preferences, then listens for the tray's events; a listen that fails
// rejects (the boot stops on it). The listens go out in their order without
// waiting for each other's answer: the first render waits for all of them.
export async function wireTray(client: NativeClient, language: LanguageStore, prefs: DesktopPreferencesStore, target: EventTarget = window): Promise<void> {
  const send = () =>
    void client.invoke("tray_set_menu", { menu: trayMenu(language.get(), prefs.get()) }).catch((error) => console.error("трей: меню не обновилось", error));
  send();
  language.subscribe(send);
  prefs.subscribe(send);
  await Promise.all([
    client.listen("vek-tray-settings", () => target.dispatchEvent(new Event("quorvel:open-settings"))),
    client.listen("vek-tray-check-updates", () => target.dispatchEvent(new Event("quorvel:check-updates"))),
    client.listen("vek-tray-quit", () => void client.invoke("tray_quit").catch(() => undefined)),
  ]);
}
