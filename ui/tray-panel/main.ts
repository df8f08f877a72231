// The tray panel page: the tray menu as a panel, driven by the tray panel
// commands of the window "tray-panel".
import "./tray-panel.css";
import { syncSecondaryWindowAppearance } from "../brand/secondaryWindowAppearance.ts";
import { installShortcutGuard } from "../brand/shortcuts.ts";
import { trayPanelIcons } from "../brand/tray/lucideIcons.ts";
import { TrayPanel } from "../brand/tray/panel.ts";
import { nativeClient } from "../main/native/client.ts";
import { wireTrayPanel } from "./wiring.ts";

installShortcutGuard({ development: false });
const root = document.getElementById("tray-panel");
if (!root) throw new Error("tray-panel.html: нет корня панели #tray-panel");
const panel = new TrayPanel(root, { icons: trayPanelIcons, product: "quorvel" });
const client = nativeClient();
if (client) void wireTrayPanel(root, panel, client, syncSecondaryWindowAppearance);
