// Classic script, run by the parser before any style sheet: puts the stored
// palette, theme and motion on the root element so the first paint is right.
import { applyRootAttributes, browserStorage, storageReader } from "../brand/appearance.ts";
import { resolveBoot } from "./resolve.ts";

const script = document.currentScript;
const root = document.documentElement;
const result = resolveBoot({
  prefix: script?.getAttribute("data-storage-prefix") ?? null,
  urlAppearance: script?.hasAttribute("data-url-appearance") ?? false,
  href: location.href,
  read: storageReader(browserStorage),
});
applyRootAttributes(root, result.attributes);
if (result.lang) root.lang = result.lang;
