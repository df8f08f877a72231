// The in-page model of notifications: a bounded history, a queue of cards of
// which the first few are visible and count down, and do-not-disturb. Every
// change builds a new immutable snapshot, so renderers compare by identity.
import type { HistoryDocument, Notice, NoticeInput, NoticeStatus } from "./notice.ts";
import {
  isChannel,
  isDuration,
  isIntegerIn,
  isKind,
  isOptionalBoolean,
  isProgress,
  isRepeat,
  isStatus,
  isText,
  isTime,
  maxCount,
} from "./rules.ts";

export interface StoreClock {
  now(): number;
  schedule(callback: () => void, delay: number): () => void;
}

export interface StoreOptions {
  visibleLimit?: number;
  queueLimit?: number;
  historyLimit?: number;
  duration?: number;
  clock?: StoreClock;
}

export interface StoreSnapshot {
  readonly visible: readonly Notice[];
  readonly waiting: number;
  readonly history: readonly Notice[];
  readonly dnd: boolean;
}

export type PublishResult = { ok: true } | { ok: false; reason: "duplicate" | "queue-full" | "history-full" };

export interface NoticePatch {
  title?: string;
  body?: string;
  status?: NoticeStatus;
  progress?: number | null;
  repeat?: { count: number; lastAt: number };
}

export interface Countdown {
  duration: number;
  remaining: number;
  running: boolean;
}

interface Entry {
  notice: Notice;
  remaining: number; // Infinity: no countdown
  since: number | null;
  pauses: Set<string>;
}

const pageClock: StoreClock = {
  now: () => performance.now(),
  schedule(callback, delay) {
    const timer = setTimeout(callback, delay);
    return () => clearTimeout(timer);
  },
};

function statusAtCreation(kind: Notice["kind"]): NoticeStatus {
  return kind === "operation" ? "running" : kind === "error" ? "failed" : "completed";
}

// Leaves out the optional fields that are absent, so JSON of a notice has no nulls but progress.
function withoutAbsent<T extends object>(value: T): T {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) if (v !== undefined) out[k] = v;
  return out as T;
}

const emptyList: readonly Notice[] = Object.freeze([]);

export class NotificationStore {
  readonly #visibleLimitMax: number;
  #visibleLimit: number;
  readonly #queueLimit: number;
  readonly #historyLimit: number;
  readonly #duration: number;
  readonly #clock: StoreClock;

  #entries = new Map<string, Entry>();
  #queue: string[] = [];
  #globalPauses = new Set<string>();
  #dnd = false;
  #destroyed = false;
  #subscribers = new Set<() => void>();
  #cancelTimer: (() => void) | null = null;
  #snapshot: StoreSnapshot;

  constructor(options: StoreOptions = {}) {
    const { visibleLimit = 3, queueLimit = 12, historyLimit = 100, duration = 5000 } = options;
    const limit = (n: number) => isIntegerIn(n, 1, maxCount);
    if (!limit(visibleLimit) || !limit(queueLimit) || !limit(historyLimit) || visibleLimit > queueLimit || queueLimit > historyLimit || !isDuration(duration))
      throw new RangeError("Invalid notification limits");
    this.#visibleLimit = visibleLimit;
    this.#visibleLimitMax = queueLimit;
    this.#queueLimit = queueLimit;
    this.#historyLimit = historyLimit;
    this.#duration = duration;
    this.#clock = options.clock ?? pageClock;
    this.#snapshot = Object.freeze({ visible: emptyList, waiting: 0, history: emptyList, dnd: false });
  }

  getSnapshot = (): StoreSnapshot => this.#snapshot;

  subscribe = (listener: () => void): (() => void) => {
    this.#alive();
    this.#subscribers.add(listener);
    return () => {
      this.#subscribers.delete(listener);
    };
  };

  isDestroyed(): boolean {
    return this.#destroyed;
  }

  restoreHistory(document: HistoryDocument | unknown, options: { interruptRunning?: boolean } = {}): void {
    this.#alive();
    if (this.#entries.size > 0) throw new Error("History must be restored before publishing");
    const interrupt = options.interruptRunning ?? true;
    const doc = document as Record<string, unknown> | null;
    if (
      typeof doc !== "object" || doc === null || doc.version !== 1 || typeof doc.dnd !== "boolean" ||
      !Array.isArray(doc.history) || doc.history.length > this.#historyLimit
    )
      throw new TypeError("Invalid history");
    const restored: Notice[] = [];
    const ids = new Set<string>();
    for (let i = doc.history.length - 1; i >= 0; i--) {
      const notice = restoredNotice(doc.history[i], interrupt);
      if (!notice || ids.has(notice.id)) throw new TypeError("Invalid history");
      ids.add(notice.id);
      restored.push(notice);
    }
    this.#change(() => {
      for (const notice of restored) this.#entries.set(notice.id, { notice, remaining: Infinity, since: null, pauses: new Set() });
      this.#dnd = doc.dnd as boolean;
    });
  }

  publish(input: NoticeInput): PublishResult {
    this.#alive();
    return this.#insert(input, null);
  }

  recordOccurrence(input: NoticeInput, at: number = Date.now()): PublishResult {
    this.#alive();
    if ((input as { kind?: unknown } | null)?.kind === "operation" || !isTime(at)) throw new TypeError("Invalid grouped notification");
    return this.#insert(input, at);
  }

  update(id: string, patch: NoticePatch): boolean {
    this.#alive();
    const entry = this.#entries.get(id);
    if (!entry) return false;
    const has = (key: keyof NoticePatch) => patch[key] !== undefined;
    if ((has("status") || has("progress")) && entry.notice.status !== "running") return false;
    if (has("status") && !isStatus(patch.status)) throw new TypeError("Invalid status");
    if (has("progress") && patch.progress !== null && !isProgress(patch.progress))
      throw new RangeError("Invalid progress");
    if (has("repeat") && (!isRepeat(patch.repeat) || entry.notice.kind === "operation")) throw new TypeError("Invalid repeat metadata");
    if ((has("title") && !isText(patch.title, 4096, true)) || (has("body") && !isText(patch.body, 16384, false)))
      throw new TypeError("Invalid notification text");

    this.#change(() => {
      const old = entry.notice;
      let progress = old.progress;
      if (patch.progress === null) progress = null;
      else if (patch.progress !== undefined) progress = Math.max(old.progress ?? 0, patch.progress);
      const status = patch.status ?? old.status;
      const statusChanged = status !== old.status;
      entry.notice = Object.freeze(withoutAbsent({
        ...old,
        repeat: patch.repeat ? Object.freeze({ count: patch.repeat.count, lastAt: patch.repeat.lastAt }) : old.repeat,
        title: patch.title ?? old.title,
        body: patch.body ?? old.body,
        status,
        progress,
        read: statusChanged ? false : old.read,
      }));
      if (statusChanged) entry.remaining = this.#lifetime(entry.notice);
    });
    return true;
  }

  getCountdown(id: string): Countdown | null {
    const entry = this.#entries.get(id);
    if (!entry || !Number.isFinite(entry.remaining) || !this.#visibleIds().includes(id)) return null;
    const elapsed = entry.since === null ? 0 : this.#clock.now() - entry.since;
    return { duration: this.#lifetime(entry.notice), remaining: Math.max(0, entry.remaining - elapsed), running: entry.since !== null };
  }

  removeFromHistory(id: string): boolean {
    this.#alive();
    if (!this.#entries.has(id)) return false;
    this.#change(() => {
      this.#entries.delete(id);
      this.#queue = this.#queue.filter((q) => q !== id);
    });
    return true;
  }

  dismiss(id: string): void {
    this.#alive();
    this.#change(() => {
      this.#queue = this.#queue.filter((q) => q !== id);
      this.#entries.get(id)?.pauses.clear();
    });
  }

  markRead(id?: string): void {
    this.#alive();
    this.#change(() => {
      for (const [key, entry] of this.#entries)
        if ((id === undefined || key === id) && !entry.notice.read) entry.notice = Object.freeze({ ...entry.notice, read: true });
    });
  }

  clearHistory(): void {
    this.#alive();
    this.#change(() => {
      for (const [key, entry] of this.#entries) if (entry.notice.status !== "running") this.#entries.delete(key);
      this.#queue = this.#queue.filter((q) => this.#entries.has(q));
    });
  }

  setDnd(on: boolean): void {
    this.#alive();
    if (typeof on !== "boolean") throw new TypeError("Invalid DND state");
    this.#change(() => {
      this.#dnd = on;
      if (on) {
        this.#queue = [];
        for (const entry of this.#entries.values()) entry.pauses.clear();
      }
    });
  }

  setVisibleLimit(count: number): void {
    this.#alive();
    if (!isIntegerIn(count, 1, this.#visibleLimitMax)) throw new RangeError("Invalid visible limit");
    this.#change(() => {
      this.#visibleLimit = count;
    });
  }

  pause(id: string | null, reason: string, on: boolean): void {
    this.#alive();
    const set = id === null ? this.#globalPauses : this.#entries.get(id)?.pauses;
    if (!set || set.has(reason) === on) return;
    this.#change(() => {
      if (on) set.add(reason);
      else set.delete(reason);
    });
  }

  destroy(): void {
    this.#cancelTimer?.();
    this.#cancelTimer = null;
    this.#subscribers.clear();
    this.#entries.clear();
    this.#queue = [];
    this.#globalPauses.clear();
    this.#snapshot = Object.freeze({ visible: emptyList, waiting: 0, history: emptyList, dnd: this.#dnd });
    this.#destroyed = true;
  }

  #alive(): void {
    if (this.#destroyed) throw new Error("NotificationStore is destroyed");
  }

  #lifetime(notice: Notice): number {
    if (notice.kind === "error" || notice.kind === "warning") return Infinity;
    if (notice.status === "running" || notice.status === "failed" || notice.status === "interrupted") return Infinity;
    const ms = notice.duration ?? this.#duration;
    return ms === 0 ? Infinity : ms;
  }

  #visibleIds(): string[] {
    return this.#queue.slice(0, this.#visibleLimit);
  }

  #insert(input: NoticeInput, at: number | null): PublishResult {
    const i = input as unknown as Record<string, unknown> | null;
    if (
      typeof i !== "object" || i === null || !isText(i.id, 256, true) || !isText(i.title, 4096, true) ||
      (i.body !== undefined && !isText(i.body, 16384, false)) || !isKind(i.kind) ||
      (i.channel !== undefined && !isChannel(i.channel)) || (i.duration !== undefined && !isDuration(i.duration)) ||
      !isOptionalBoolean(i.cancellable) || !isOptionalBoolean(i.actionable)
    )
      throw new TypeError("Invalid notification");

    const existing = this.#entries.get(input.id);
    if (existing) {
      const old = existing.notice;
      if (at === null || !old.repeat || old.kind !== input.kind) return { ok: false, reason: "duplicate" };
      this.#change(() => {
        existing.notice = Object.freeze(
          withoutAbsent({
            ...old,
            title: input.title,
            body: input.body,
            read: false,
            repeat: Object.freeze({ count: Math.min(old.repeat!.count + 1, maxCount), lastAt: Math.max(old.repeat!.lastAt, at) }),
          }),
        );
        this.#entries.delete(input.id);
        this.#entries.set(input.id, existing);
      });
      return { ok: true };
    }

    const channel = this.#dnd ? "none" : (input.channel ?? "in-app");
    if (channel === "in-app" && this.#queue.length >= this.#queueLimit) return { ok: false, reason: "queue-full" };
    let evict: string | null = null;
    if (this.#entries.size >= this.#historyLimit) {
      for (const [key, entry] of this.#entries)
        if (entry.notice.status !== "running" && !this.#queue.includes(key)) {
          evict = key;
          break;
        }
      if (evict === null) return { ok: false, reason: "history-full" };
    }

    const notice: Notice = Object.freeze(
      withoutAbsent({
        id: input.id,
        repeat: at === null ? undefined : Object.freeze({ count: 1, lastAt: at }),
        title: input.title,
        body: input.body,
        kind: input.kind,
        status: statusAtCreation(input.kind),
        channel,
        progress: null,
        duration: input.duration,
        cancellable: input.cancellable,
        actionable: input.actionable,
        read: false,
      }),
    );
    this.#change(() => {
      if (evict !== null) this.#entries.delete(evict);
      this.#entries.set(notice.id, { notice, remaining: this.#lifetime(notice), since: null, pauses: new Set() });
      if (channel === "in-app") this.#queue.push(notice.id);
    });
    return { ok: true };
  }

  // Every change is framed by accounting and commit, so countdowns stay exact.
  #change(apply: () => void): void {
    this.#account();
    apply();
    this.#commit();
  }

  #account(): void {
    this.#cancelTimer?.();
    this.#cancelTimer = null;
    const now = this.#clock.now();
    for (const entry of this.#entries.values()) {
      if (entry.since === null) continue;
      entry.remaining = Math.max(0, entry.remaining - (now - entry.since));
      entry.since = null;
    }
  }

  #commit(): void {
    const now = this.#clock.now();
    const visibleIds = this.#visibleIds();
    let nearest = Infinity;
    for (const id of visibleIds) {
      const entry = this.#entries.get(id)!;
      if (this.#globalPauses.size === 0 && entry.pauses.size === 0 && Number.isFinite(entry.remaining)) {
        entry.since = now;
        nearest = Math.min(nearest, entry.remaining);
      }
    }
    const history = [...this.#entries.values()].map((e) => e.notice).reverse();
    this.#snapshot = Object.freeze({
      visible: Object.freeze(visibleIds.map((id) => this.#entries.get(id)!.notice)),
      waiting: Math.max(0, this.#queue.length - visibleIds.length),
      history: Object.freeze(history),
      dnd: this.#dnd,
    });
    if (Number.isFinite(nearest)) this.#cancelTimer = this.#clock.schedule(() => this.#expire(), nearest);
    for (const listener of [...this.#subscribers]) listener();
  }

  #expire(): void {
    this.#cancelTimer = null;
    this.#change(() => {
      this.#queue = this.#queue.filter((id) => (this.#entries.get(id)?.remaining ?? 0) > 0);
    });
  }
}

function restoredNotice(value: unknown, interrupt: boolean): Notice | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const nullable = (x: unknown, ok: (y: unknown) => boolean) => x === null || x === undefined || ok(x);
  if (
    !isText(v.id, 256, true) || !isText(v.title, 4096, true) || !nullable(v.body, (b) => isText(b, 16384, false)) ||
    !isKind(v.kind) || !isStatus(v.status) || !isChannel(v.channel) || typeof v.read !== "boolean" ||
    !(v.repeat === undefined || (isRepeat(v.repeat) && v.kind !== "operation")) ||
    !nullable(v.duration, isDuration) || !nullable(v.cancellable, (b) => typeof b === "boolean") ||
    !nullable(v.actionable, (b) => typeof b === "boolean") || !("progress" in v) || !(v.progress === null || isProgress(v.progress))
  )
    return null;
  if (v.kind !== "operation" && (v.progress !== null || v.status !== (v.kind === "error" ? "failed" : "completed"))) return null;
  const running = v.status === "running" && interrupt;
  const repeat = v.repeat as { count: number; lastAt: number } | undefined;
  return Object.freeze(
    withoutAbsent({
      id: v.id,
      repeat: repeat && Object.freeze({ count: repeat.count, lastAt: repeat.lastAt }),
      title: v.title,
      body: (v.body ?? undefined) as string | undefined,
      kind: v.kind,
      status: running ? "interrupted" : v.status,
      channel: v.channel,
      progress: v.progress as number | null,
      duration: (v.duration ?? undefined) as number | undefined,
      cancellable: (v.cancellable ?? undefined) as boolean | undefined,
      actionable: (v.actionable ?? undefined) as boolean | undefined,
      read: running ? false : v.read,
    }),
  );
}
