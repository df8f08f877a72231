// Icons given as SVG text (from the tray snapshot, i.e. from outside) are
// never inserted as markup: a copy is rebuilt from the parsed tree with only
// plain shapes and presentation attributes.
const svgNs = "http://www.w3.org/2000/svg";

const elements = new Set(["svg", "g", "path", "circle", "ellipse", "line", "polyline", "polygon", "rect"]);
const attributes = new Set([
  "viewBox", "d", "cx", "cy", "r", "rx", "ry", "x", "y", "x1", "y1", "x2", "y2", "width", "height", "points",
  "fill", "fill-rule", "fill-opacity", "clip-rule", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin",
  "stroke-miterlimit", "stroke-opacity", "opacity", "transform",
]);
const unsafeValue = /url\s*\(|javascript:|[<>]/i;

function copy(source: Element, doc: Document): Element | null {
  if (source.namespaceURI !== svgNs || !elements.has(source.localName)) return null;
  const out = doc.createElementNS(svgNs, source.localName);
  for (const attr of Array.from(source.attributes))
    if (attr.namespaceURI === null && attributes.has(attr.name) && !unsafeValue.test(attr.value)) out.setAttribute(attr.name, attr.value);
  for (const child of Array.from(source.children)) {
    const c = copy(child, doc);
    if (c) out.append(c);
  }
  return out;
}

export function sanitizeSvg(text: string, doc: Document = document): SVGSVGElement | null {
  let parsed: Document;
  try {
    // Handler attributes are renamed before parsing: the copy drops them
    // anyway, and setting one on the parsed tree already counts as inline
    // script for the page's policy.
    parsed = new DOMParser().parseFromString(text.replace(/(\s)on([a-z]+\s*=)/gi, "$1data-dropped-on$2"), "image/svg+xml");
  } catch {
    return null;
  }
  const root = parsed.documentElement;
  if (!root || root.namespaceURI !== svgNs || root.localName !== "svg" || parsed.getElementsByTagNameNS("*", "parsererror").length) return null;
  const svg = copy(root, doc) as SVGSVGElement;
  svg.removeAttribute("width");
  svg.removeAttribute("height");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("focusable", "false");
  return svg;
}
