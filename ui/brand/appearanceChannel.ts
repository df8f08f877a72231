// How an appearance change reaches listeners: a window event within the same
// window, and the storage event for changes another window wrote.

export const appearanceChangeEvent = "vek-appearance-change";
const storageSettleMs = 50;

type Listener = () => void;

export function publishAppearance(prefix: string, target: EventTarget = window): void {
  target.dispatchEvent(new CustomEvent(appearanceChangeEvent, { detail: prefix }));
}

// Storage events come in bursts (three keys per change); they are folded into
// one call 50 ms after the first.
export function subscribeAppearance(prefix: string, listener: Listener, target: EventTarget = window): () => void {
  const watched = new Set([`${prefix}.brand`, `${prefix}.theme`, `${prefix}.motion`]);
  let timer: ReturnType<typeof setTimeout> | undefined;

  const onChange = (event: Event) => {
    if ((event as CustomEvent).detail === prefix) listener();
  };
  const onStorage = (event: Event) => {
    const key = (event as StorageEvent).key;
    if (key !== null && !watched.has(key)) return;
    if (timer !== undefined) return;
    timer = setTimeout(() => {
      timer = undefined;
      listener();
    }, storageSettleMs);
  };

  target.addEventListener(appearanceChangeEvent, onChange);
  target.addEventListener("storage", onStorage);
  return () => {
    target.removeEventListener(appearanceChangeEvent, onChange);
    target.removeEventListener("storage", onStorage);
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
}
