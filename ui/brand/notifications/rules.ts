// Value rules shared by the notification store's operations.
import { noticeChannels, noticeKinds, noticeStatuses, type NoticeChannel, type NoticeKind, type NoticeStatus } from "./notice.ts";

export const maxCount = Number.MAX_SAFE_INTEGER;
export const maxTime = 8_640_000_000_000_000;
export const maxDuration = 2_147_483_647;

// UTF-8 length of a well-formed string; -1 when it holds an unpaired surrogate.
function utf8Length(s: string): number {
  let bytes = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff) {
      const next = s.charCodeAt(i + 1);
      if (!(next >= 0xdc00 && next <= 0xdfff)) return -1;
      bytes += 4;
      i++;
    } else if (c >= 0xdc00 && c <= 0xdfff) return -1;
    else bytes += 3;
  }
  return bytes;
}

export function isText(value: unknown, limit: number, required: boolean): value is string {
  if (typeof value !== "string" || value.length > limit) return false;
  const bytes = utf8Length(value);
  if (bytes < 0 || bytes > limit) return false;
  return !required || value.trim() !== "";
}

export const isIntegerIn = (value: unknown, min: number, max: number): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= min && value <= max;

export const isRepeatCount = (value: unknown) => isIntegerIn(value, 1, maxCount);
export const isTime = (value: unknown): value is number => isIntegerIn(value, 0, maxTime);

export function isRepeat(value: unknown): value is { count: number; lastAt: number } {
  if (typeof value !== "object" || value === null) return false;
  const r = value as Record<string, unknown>;
  return isRepeatCount(r.count) && isTime(r.lastAt);
}

export const isDuration = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= maxDuration;

export const isProgress = (value: unknown): value is number =>
  typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= 100;

const oneOf =
  <T extends string>(list: readonly T[]) =>
  (value: unknown): value is T =>
    typeof value === "string" && (list as readonly string[]).includes(value);

export const isKind = oneOf<NoticeKind>(noticeKinds);
export const isStatus = oneOf<NoticeStatus>(noticeStatuses);
export const isChannel = oneOf<NoticeChannel>(noticeChannels);

export const isOptionalBoolean = (value: unknown) => value === undefined || typeof value === "boolean";
