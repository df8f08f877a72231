import { useSyncExternalStore } from "react";

const subscribeVisibility = (fn: () => void) => {
  document.addEventListener("visibilitychange", fn);
  return () => document.removeEventListener("visibilitychange", fn);
};

export function useDocumentVisible(): boolean {
  return useSyncExternalStore(subscribeVisibility, () => !document.hidden, () => true);
}

export const isRtl = (el: Element) => getComputedStyle(el).direction === "rtl";

export function focusWithoutScroll(el: HTMLElement | null | undefined): void {
  el?.focus({ preventScroll: true });
}

export function isVisible(el: HTMLElement): boolean {
  return !el.closest("[hidden]") && el.getClientRects().length > 0;
}

const focusable = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"]), summary';

export function focusableIn(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(focusable)).filter(
    (el) => !(el as HTMLButtonElement).disabled && el.tabIndex >= 0 && isVisible(el) && !el.closest("[inert]"),
  );
}
