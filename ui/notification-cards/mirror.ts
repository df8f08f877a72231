// Mirrors the notification plug-in's card queue into the page's own store:
// snapshots only move forward, a card is taken over once, and the plug-in
// hears only about cards the user closed or that ran out, never about cards
// it removed itself.
import type { HistoryNotice } from "../brand/notifications/notice.ts";
import type { NotificationStore } from "../brand/notifications/store.ts";

export interface CardsSnapshot {
  revision: number;
  items: readonly HistoryNotice[];
}

export const cardLifetime = 9000;
const command = "plugin:vds-notifications|";

export type CardsInvoke = (cmd: string, args?: Record<string, unknown>) => Promise<unknown>;

export class CardsMirror {
  readonly #store: NotificationStore;
  readonly #invoke: CardsInvoke;
  readonly #schedulePresent: () => void;
  #applied = 0;
  #applying = false;
  #visible: string[] = [];
  readonly #taken = new Set<string>();

  // schedulePresent runs once the current work is done (the page queues a microtask).
  constructor(store: NotificationStore, invoke: CardsInvoke, schedulePresent: () => void) {
    this.#store = store;
    this.#invoke = invoke;
    this.#schedulePresent = schedulePresent;
  }

  get revision(): number {
    return this.#applied;
  }

  // Follows the store; answers the function that stops following it.
  follow(): () => void {
    return this.#store.subscribe(() => this.#onChange());
  }

  apply(snapshot: CardsSnapshot): void {
    if (snapshot.revision < this.#applied) return;
    this.#applied = snapshot.revision;
    this.#applying = true;
    try {
      const listed = new Set(snapshot.items.map((item) => item.id));
      for (const id of [...this.#taken])
        if (!listed.has(id)) {
          this.#store.dismiss(id);
          this.#taken.delete(id);
        }
      for (const item of snapshot.items) {
        if (!this.#taken.has(item.id)) {
          const result = this.#store.publish({
            id: item.id,
            title: item.title,
            body: item.body ?? undefined,
            kind: item.kind,
            channel: "in-app",
            duration: cardLifetime,
            actionable: true,
            cancellable: false,
          });
          if (!result.ok) throw new Error(result.reason);
          this.#taken.add(item.id);
          if (item.kind === "operation") this.#store.update(item.id, { status: item.status, progress: item.progress });
        }
        if (item.repeat) this.#store.update(item.id, { title: item.title, body: item.body ?? undefined, repeat: item.repeat });
      }
    } finally {
      this.#applying = false;
    }
    this.#visible = this.#visibleIds();
    this.#schedulePresent();
  }

  #visibleIds(): string[] {
    return this.#store.getSnapshot().visible.map((n) => n.id);
  }

  #onChange(): void {
    const now = this.#visibleIds();
    if (!this.#applying)
      for (const id of this.#visible)
        if (!now.includes(id))
          this.#invoke(`${command}notification_cards_dismiss`, { id }).catch((error) => console.error("notification card", error));
    this.#visible = now;
    this.#schedulePresent();
  }
}
