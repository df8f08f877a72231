export function isPhone(userAgent: string = globalThis.navigator?.userAgent ?? ""): boolean {
  return /android|iphone|ipad|ipod/i.test(userAgent);
}
