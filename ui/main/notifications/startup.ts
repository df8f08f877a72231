import type { NativeClient } from "../native/client.ts";

// The notifications' start-up at boot, in the shell and not on a phone.
export function startNotifications(_client: NativeClient): void {}
