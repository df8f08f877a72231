// A notice as the notification plug-in writes it (every optional field null),
// for tests of the pages that read the plug-in's answers.
import type { HistoryNotice } from "../brand/notifications/notice.ts";

export const pluginNotice = (id: string, extra: Partial<HistoryNotice> = {}): HistoryNotice => ({
  id,
  title: `title ${id}`,
  body: null,
  kind: "success",
  status: "completed",
  channel: "external",
  progress: null,
  duration: null,
  cancellable: null,
  actionable: null,
  read: false,
  ...extra,
});
