// The main page's one set of notifications and what the rest of the page uses
// of it.
import type { NoticeKind } from "../../brand/notifications/notice.ts";
import type { NativeClient } from "../native/client.ts";
import { createPageNotifications } from "./pageNotifications.ts";

export const pageNotifications = createPageNotifications(window);

// At boot, in the shell: load the history, answer the exit handshake.
export function startNotifications(client: NativeClient): void {
  void pageNotifications.start(client);
}

export function notify(title: string, body: string, external = false, kind: NoticeKind = "info", id?: string): Promise<boolean> {
  return pageNotifications.notify(title, body, external, kind, id);
}

// What the title bar's close button waits for.
export function flushBeforeClose(): Promise<void> {
  return pageNotifications.flushBeforeClose();
}
