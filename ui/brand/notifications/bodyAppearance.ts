// Makes the page body follow the root element's appearance attributes, so the
// notification styles (which key on the body) match the page.
const palettes = ["toffee", "cocoa", "forest"];

export function syncBodyAppearance(root: HTMLElement = document.documentElement, body: HTMLElement = document.body): () => void {
  const dark = matchMedia("(prefers-color-scheme: dark)");
  const apply = () => {
    body.classList.add("vds");
    body.setAttribute("data-vds-style", "vekbrand");
    const palette = root.getAttribute("data-palette") ?? root.getAttribute("data-brand");
    body.setAttribute("data-palette", palette !== null && palettes.includes(palette) ? palette : "toffee");
    const theme = root.getAttribute("data-theme");
    body.setAttribute("data-theme", theme === "dark" || (theme !== "light" && dark.matches) ? "dark" : "light");
    const motion = root.getAttribute("data-reduce-motion");
    body.setAttribute("data-motion", motion === "true" ? "reduced" : motion === "false" ? "full" : "system");
  };
  apply();
  const observer = new MutationObserver(apply);
  observer.observe(root, { attributes: true, attributeFilter: ["data-brand", "data-palette", "data-theme", "data-reduce-motion"] });
  dark.addEventListener("change", apply);
  return () => {
    observer.disconnect();
    dark.removeEventListener("change", apply);
  };
}
