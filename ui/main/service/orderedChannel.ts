// Hands the messages of one call's channel to a handler in the order the
// native side sent them. A message wrapped as {index, message} is held back
// until every earlier index has been handed on; a bare message is handed on
// as it arrives. A handler that throws does not stop later messages.
export function orderedDelivery<T>(handler: (message: T) => void): (raw: unknown) => void {
  let next = 0;
  const held = new Map<number, T>();
  const hand = (message: T) => {
    try {
      handler(message);
    } catch (error) {
      console.error(error);
    }
  };
  return (raw) => {
    if (!isIndexed(raw)) return hand(raw as T);
    if (raw.index < next || held.has(raw.index)) return;
    held.set(raw.index, raw.message as T);
    while (held.has(next)) {
      const message = held.get(next)!;
      held.delete(next);
      next++;
      hand(message);
    }
  };
}

function isIndexed(raw: unknown): raw is { index: number; message: unknown } {
  if (typeof raw !== "object" || raw === null) return false;
  const keys = Object.keys(raw);
  const index = (raw as { index?: unknown }).index;
  return keys.length === 2 && "message" in raw && Number.isSafeInteger(index) && (index as number) >= 0;
}
