// Type-ahead of a menu: which item the typed text moves the focus to.

export const normaliseLabel = (label: string) => label.trim().replace(/\s+/g, " ").toLowerCase();

// The longest common prefix of all labels, cut back to its last blank; items
// then also match by the rest of their label.
export function sharedPrefix(labels: readonly string[]): string {
  if (labels.length < 2) return "";
  let prefix = labels[0]!;
  for (const l of labels) while (!l.startsWith(prefix)) prefix = prefix.slice(0, -1);
  const blank = prefix.lastIndexOf(" ");
  return blank < 0 ? "" : prefix.slice(0, blank + 1);
}

export function typeaheadTarget(labels: readonly string[], focused: number, typed: string): number {
  const list = labels.map(normaliseLabel);
  const prefix = sharedPrefix(list);
  const text = typed.toLowerCase();
  if (!text || !list.length) return -1;
  const repeated = [...text].every((c) => c === text[0]);
  const needle = repeated ? text[0]! : text;
  const start = repeated ? focused + 1 : Math.max(focused, 0);
  for (let n = 0; n < list.length; n++) {
    const i = (((start + n) % list.length) + list.length) % list.length;
    const label = list[i]!;
    if (label.startsWith(needle) || (prefix && label.slice(prefix.length).startsWith(needle))) return i;
  }
  return -1;
}
