// Resolves once the page is hidden (at once when it already is), or after
// `limit` ms when it never is.
export function pageHidden(limit: number): Promise<void> {
  return new Promise((resolve) => {
    if (document.hidden) return resolve();
    const done = () => {
      clearTimeout(timer);
      document.removeEventListener("visibilitychange", check);
      resolve();
    };
    const check = () => document.hidden && done();
    const timer = setTimeout(done, limit);
    document.addEventListener("visibilitychange", check);
  });
}
