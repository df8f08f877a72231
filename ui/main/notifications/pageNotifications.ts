// The main page's notifications: one store for the page's life, its
// connection to the history plug-in, the exit handshake, and `notify` for the
// rest of the page. Events for the centre go to the page's window.
import type { NoticeKind } from "../../brand/notifications/notice.ts";
import { NotificationStore } from "../../brand/notifications/store.ts";
import { connectNativeNotifications, notificationErrorCode, type NativeConnection, type ReportedCode } from "./connection.ts";

export interface NotificationsBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(name: string, handler: (payload: unknown) => void): Promise<() => void>;
}

export const noticeOpenEvent = "quorvel-notification-open";
// detail: {held: true} when an end or a close was held by the failure, so
// the centre opens on its error line
export const noticeErrorEvent = "quorvel-notification-error";
export interface NoticeErrorDetail {
  held?: boolean;
}

export interface PageNotifications {
  readonly store: NotificationStore;
  start(bridge: NotificationsBridge): Promise<void>;
  notify(title: string, body: string, external?: boolean, kind?: NoticeKind, id?: string): Promise<boolean>;
  flush(): Promise<void>;
  // The flush that a close of the window waits for; a failure keeps the
  // window open and says why.
  flushBeforeClose(): Promise<void>;
  setDnd(on: boolean): Promise<void>;
  available(): boolean;
  lastError(): ReportedCode | null;
  // Told when availability changes.
  subscribe(listener: () => void): () => void;
}

export function createPageNotifications(events: EventTarget): PageNotifications {
  const store = new NotificationStore();
  let connection: NativeConnection | null = null;
  let available = false;
  let lastError: ReportedCode | null = null;

  let invoke: NotificationsBridge["invoke"] | null = null;
  const listeners = new Set<() => void>();

  const report = (code: ReportedCode, detail: NoticeErrorDetail = {}) => {
    lastError = code;
    events.dispatchEvent(new CustomEvent<NoticeErrorDetail>(noticeErrorEvent, { detail }));
  };
  const flush = () => (connection ? connection.flush() : Promise.resolve());
  // The program stays because the history could not be saved: main comes
  // forward (it may be hidden in the tray) with the centre on the error line.
  const held = (error: unknown) => {
    report(notificationErrorCode(error), { held: true });
    void invoke?.("notifications_exit_held").catch(() => undefined);
  };

  return {
    store,
    async start(bridge) {
      invoke = bridge.invoke;
      try {
        connection = await connectNativeNotifications(store, {
          invoke: bridge.invoke,
          listen: bridge.listen,
          onError: report,
          onOpen: (notice) => events.dispatchEvent(new CustomEvent(noticeOpenEvent, { detail: notice.id })),
        });
        // Each request to end runs one exit flush; a failed one keeps the
        // program running, and the user may ask again.
        await bridge.listen("quorvel-notifications-flush", () => {
          void flush()
            .then(() => bridge.invoke("notifications_exit_ready"))
            .catch(held);
        });
        await bridge.listen("vds-notification-warning", () => report("deliveryUnavailable"));
        await bridge.invoke("notifications_exit_arm");
        available = true;
        for (const listener of [...listeners]) listener();
      } catch {
        report("storageUnavailable");
      }
    },
    async notify(title, body, external = false, kind = "info", id) {
      if (!available) return false;
      const input = { id: id ?? crypto.randomUUID(), title, body, kind, channel: external ? ("external" as const) : ("in-app" as const) };
      const result = id === undefined ? store.publish(input) : store.recordOccurrence(input);
      if (!result.ok) return false;
      await flush();
      return true;
    },
    flush,
    flushBeforeClose: () =>
      flush().catch((error: unknown) => {
        held(error);
        throw error;
      }),
    async setDnd(on) {
      store.setDnd(on);
      await flush();
    },
    available: () => available,
    lastError: () => lastError,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
