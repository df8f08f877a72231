// Notices as the pages hold them and as they cross the bridge with the
// notification history plug-in.

export const noticeKinds = ["info", "success", "warning", "error", "operation"] as const;
export const noticeStatuses = ["running", "completed", "failed", "cancelled", "interrupted"] as const;
export const noticeChannels = ["in-app", "external", "none"] as const;

export type NoticeKind = (typeof noticeKinds)[number];
export type NoticeStatus = (typeof noticeStatuses)[number];
export type NoticeChannel = (typeof noticeChannels)[number];

export interface Repeat {
  readonly count: number;
  readonly lastAt: number;
}

export interface Notice {
  readonly id: string;
  readonly repeat?: Repeat;
  readonly title: string;
  readonly body?: string;
  readonly kind: NoticeKind;
  readonly status: NoticeStatus;
  readonly channel: NoticeChannel;
  readonly progress: number | null;
  readonly duration?: number;
  readonly cancellable?: boolean;
  readonly actionable?: boolean;
  readonly read: boolean;
}

export interface NoticeInput {
  id: string;
  title: string;
  body?: string;
  kind: NoticeKind;
  channel?: NoticeChannel;
  duration?: number;
  cancellable?: boolean;
  actionable?: boolean;
}

// The persisted history: newest first. Null stands for an absent field.
export interface HistoryDocument {
  version: 1;
  dnd: boolean;
  history: ReadonlyArray<HistoryNotice>;
}

export type HistoryNotice = {
  [K in keyof Notice]: undefined extends Notice[K] ? Exclude<Notice[K], undefined> | null | undefined : Notice[K];
};
