// Ties a notification store to the notification history plug-in: the saved
// history is loaded once, every change of the history is saved with the
// revision the plug-in last confirmed, and each new external notice is handed
// to the desktop exactly once, always after the save that holds it.
import type { HistoryDocument, Notice } from "../../brand/notifications/notice.ts";
import { isIntegerIn } from "../../brand/notifications/rules.ts";
import type { NotificationStore, StoreSnapshot } from "../../brand/notifications/store.ts";

export const notificationErrorCodes = [
  "storageUnavailable",
  "invalidHistory",
  "storageBusy",
  "staleHistory",
  "deliveryUnavailable",
  "unauthorized",
] as const;
export type NotificationErrorCode = (typeof notificationErrorCodes)[number];
export type ReportedCode = NotificationErrorCode | "actionUnavailable";

// The plug-in fails with a short text; anything else counts as storage trouble.
export function notificationErrorCode(error: unknown): NotificationErrorCode {
  const text = typeof error === "string" ? error : (error as { code?: unknown } | null)?.code;
  return (notificationErrorCodes as readonly unknown[]).includes(text) ? (text as NotificationErrorCode) : "storageUnavailable";
}

export interface ConnectOptions {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen?(name: string, handler: (payload: unknown) => void): Promise<() => void>;
  onError?(code: ReportedCode): void;
  onOpen?(notice: Notice): unknown;
}

export interface NativeConnection {
  flush(): Promise<void>;
  retryDelivery(id: string): Promise<void>;
  close(): Promise<void>;
}

const plugin = "plugin:vds-notifications|";
const connected = new WeakSet<NotificationStore>();

export function historyDocument(snapshot: StoreSnapshot): HistoryDocument {
  return { version: 1, dnd: snapshot.dnd, history: snapshot.history };
}

export async function connectNativeNotifications(store: NotificationStore, options: ConnectOptions): Promise<NativeConnection> {
  const { invoke, listen, onError, onOpen } = options;
  if (connected.has(store)) throw new Error("Native notifications already connected");
  connected.add(store);

  let revision = 0;
  let savedText = "";
  let seenText = "";
  let known = new Set<string>();
  let pending: string[] = [];
  let loop: Promise<void> | null = null;
  let closed = false;
  let unlisten: (() => void) | null = null;
  let unsubscribe: (() => void) | null = null;

  const documentText = () => JSON.stringify(historyDocument(store.getSnapshot()));
  const drop = (id: string) => {
    pending = pending.filter((p) => p !== id);
  };
  const alive = () => {
    // a destroyed store has an empty history, which must never be saved over the real one
    if (store.isDestroyed()) throw new Error("NotificationStore is destroyed");
  };

  const runLoop = async (): Promise<void> => {
    for (;;) {
      alive();
      const document = historyDocument(store.getSnapshot());
      const text = JSON.stringify(document);
      if (text !== savedText) {
        const answer = (await invoke(`${plugin}save`, { revision, document })) as { revision?: unknown } | null;
        if (answer?.revision !== revision + 1) throw new TypeError("Invalid revision");
        revision = answer.revision;
        savedText = text;
        continue;
      }
      const id = pending[0];
      if (id === undefined) return;
      if (!document.history.some((n) => n.id === id)) {
        drop(id);
        continue;
      }
      if (document.dnd) {
        drop(id);
        continue;
      }
      const answer = await invoke(`${plugin}deliver`, { id });
      if (answer !== "submitted" && answer !== "suppressed") throw new TypeError("Invalid delivery response");
      drop(id);
    }
  };

  const flush = async (): Promise<void> => {
    if (closed) throw new Error("Native notifications closed");
    do {
      loop ??= runLoop().finally(() => {
        loop = null;
      });
      await loop;
      // a change that came in while the loop was finishing is not lost
    } while (!store.isDestroyed() && (documentText() !== savedText || pending.length > 0));
  };

  const onChange = () => {
    const text = documentText();
    if (text === seenText) return;
    seenText = text;
    const history = store.getSnapshot().history;
    const ids = new Set(history.map((n) => n.id));
    for (const notice of history)
      if (!known.has(notice.id)) {
        known.add(notice.id);
        if (notice.channel === "external") pending.push(notice.id);
      }
    for (const id of known) if (!ids.has(id)) known.delete(id);
    pending = pending.filter((id) => ids.has(id));
    flush().catch((error) => onError?.(notificationErrorCode(error)));
  };

  try {
    const loaded = (await invoke(`${plugin}load`)) as { revision?: unknown; document?: HistoryDocument } | null;
    if (!isIntegerIn(loaded?.revision, 0, Number.MAX_SAFE_INTEGER)) throw new TypeError("Invalid revision");
    revision = loaded!.revision as number;
    savedText = JSON.stringify(loaded!.document);
    known = new Set((loaded!.document?.history ?? []).map((n) => n.id));
    pending = [];

    if (listen && onOpen)
      unlisten = await listen("vds-notification-open", (payload) => {
        if (closed) return;
        const notice = store.getSnapshot().history.find((n) => n.id === payload);
        if (!notice) return;
        void Promise.resolve()
          .then(() => onOpen(notice))
          .then(() => {
            if (!store.isDestroyed()) store.markRead(notice.id);
          })
          .catch(() => onError?.("actionUnavailable"));
      });

    store.restoreHistory(loaded!.document, { interruptRunning: false });
    seenText = documentText();
    unsubscribe = store.subscribe(onChange);
  } catch (error) {
    unlisten?.();
    connected.delete(store);
    throw error;
  }

  return {
    flush,
    async retryDelivery(id: string) {
      const notice = store.getSnapshot().history.find((n) => n.id === id);
      if (!notice || notice.channel !== "external") throw new Error("Unknown external notice");
      if (!pending.includes(id)) pending.push(id);
      await flush();
    },
    async close() {
      try {
        await flush();
      } catch (error) {
        if (!store.isDestroyed()) throw error;
      }
      closed = true;
      unsubscribe?.();
      unlisten?.();
      connected.delete(store);
    },
  };
}
