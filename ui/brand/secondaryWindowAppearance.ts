// Keeps a secondary window (tray panel, notification cards) in the palette the
// main window stored, without reloading.
import "./brand.css";
import { showStoredAppearance } from "./appearance.ts";
import { subscribeAppearance } from "./appearanceChannel.ts";

const prefix = "qvr";

export function syncSecondaryWindowAppearance(): void {
  showStoredAppearance(prefix);
}

subscribeAppearance(prefix, syncSecondaryWindowAppearance);
syncSecondaryWindowAppearance();
