// What closing the window does, start at login and start minimised.
import { useEffect, useState } from "react";
import { Segmented } from "../../brand/controls/Segmented.tsx";
import { useBrandText } from "../../brand/text/react.ts";
import { useDesktopPreferences, usePage } from "../app/context.tsx";
import { Switch } from "../app/Switch.tsx";
import { useAlive } from "./useAlive.ts";

export function DesktopSettings() {
  const bt = useBrandText();
  const { trayPreferences, autostart, client } = usePage();
  const prefs = useDesktopPreferences();
  const alive = useAlive();
  // null until the start-at-login plug-in has answered
  const [atLogin, setAtLogin] = useState<boolean | null>(null);
  const [switching, setSwitching] = useState(false);

  useEffect(() => {
    if (!autostart || !client) return;
    client.invoke<boolean>("plugin:autostart|is_enabled").then(
      (on) => alive.current && setAtLogin(on === true),
      () => alive.current && setAtLogin(false),
    );
  }, [autostart, client]);

  const toggleAtLogin = (on: boolean) => {
    if (!client || switching) return;
    setSwitching(true);
    client
      .invoke(on ? "plugin:autostart|enable" : "plugin:autostart|disable")
      .then(
        () => alive.current && setAtLogin(on),
        (error) => console.error("автозапуск не переключился", error),
      )
      .finally(() => alive.current && setSwitching(false));
  };

  return (
    <section className="flex flex-col gap-2" data-desktop-settings="">
      <span id="on-close-label" className="text-sm font-semibold">
        {bt("settings.onClose.label")}
      </span>
      <Segmented
        labelledBy="on-close-label"
        options={[
          { value: "tray", label: bt("settings.onClose.tray") },
          { value: "quit", label: bt("settings.onClose.quit") },
        ]}
        value={prefs.onClose}
        onChange={(onClose) => trayPreferences.set({ onClose })}
      />
      {autostart && (
        <>
          <Switch label={bt("settings.autostart")} checked={atLogin === true} disabled={atLogin === null || switching} onChange={toggleAtLogin} />
          <Switch
            label={bt("settings.autostartMinimized")}
            checked={prefs.autostartMinimized}
            disabled={atLogin !== true}
            onChange={(autostartMinimized) => trayPreferences.set({ autostartMinimized })}
          />
        </>
      )}
    </section>
  );
}
