// Binds the tray panel's events to the tray panel commands and feeds it the
// snapshots the shell sends. Nothing here waits for an answer: the panel
// never depends on what the native side makes of a report.
import type { TrayEdge, TrayPanel } from "../brand/tray/panel.ts";
import type { Snapshot } from "../brand/tray/snapshot.ts";

export interface PanelBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(name: string, handler: (payload: unknown) => void): Promise<unknown>;
}

export interface PanelShowRequest {
  keyboard?: boolean;
  edge?: TrayEdge;
}

export async function wireTrayPanel(root: HTMLElement, panel: TrayPanel, bridge: PanelBridge, reapplyAppearance: () => void): Promise<void> {
  // The commands' promises are left unobserved on purpose: a failed report
  // changes nothing the panel could show.
  const send = (cmd: string, args?: Record<string, unknown>) => void bridge.invoke(cmd, args);
  root.addEventListener("vek-tray-select", (e) => {
    const detail = (e as CustomEvent<{ id: string; checked?: boolean }>).detail;
    send("tray_select", { id: detail.id, checked: detail.checked ?? null });
  });
  root.addEventListener("vek-tray-close", () => send("tray_panel_hide"));
  root.addEventListener("vek-tray-resize", (e) => send("tray_panel_resize", { layout: (e as CustomEvent).detail }));

  await bridge.listen("vek-tray-menu", (payload) => panel.render(payload as Snapshot));
  await bridge.listen("vek-tray-panel-show", (payload) => {
    const request = (payload ?? {}) as PanelShowRequest;
    reapplyAppearance();
    panel.show({ keyboard: !!request.keyboard, edge: request.edge });
  });
  const snapshot = (await bridge.invoke("tray_menu")) as Snapshot | null;
  if (snapshot !== null) panel.render(snapshot);
}
