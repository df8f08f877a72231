// The product mark, drawn as SVG elements (never parsed from text): a pixel
// head on a 16 × 16 grid, in a colour, a one-colour and a small variant.
import products from "./products/products.json";

export type ProductId = keyof typeof products;
export type MarkVariant = "color" | "mono" | "small";

const svgNs = "http://www.w3.org/2000/svg";

const cells = (list: string) =>
  list
    .split(", ")
    .map((c) => {
      const [x, y, w, h] = c.split(" ");
      return `M${x} ${y}h${w}v${h}h-${w}z`;
    })
    .join("");

// [colour, role, cells "x y w h"] of the base mark
const layers: ReadonlyArray<[string, "item" | "detail" | "ink", string]> = [
  ["#E8672E", "item", "2 0 1 1, 13 0 1 1, 1 1 3 1, 12 1 3 1, 1 2 1 1, 4 2 1 1, 11 2 1 1, 14 2 1 1, 1 3 1 1, 5 3 6 1, 14 3 1 1, 1 4 14 1, 0 5 16 1, 0 6 2 1, 5 6 6 1, 14 6 2 1, 0 7 2 1, 6 7 4 1, 14 7 2 1, 0 8 2 1, 5 8 6 1, 14 8 2 1, 0 9 6 1, 10 9 6 1, 3 10 2 1, 11 10 2 1, 1 11 3 1, 12 11 3 1, 2 12 2 1, 12 12 2 1, 3 13 2 1, 11 13 2 1, 5 14 2 1, 9 14 2 1, 6 15 4 1"],
  ["#F6B79E", "detail", "2 2 2 1, 12 2 2 1, 2 3 3 1, 11 3 3 1, 1 10 2 1, 13 10 2 1"],
  ["#FBE9D6", "detail", "2 6 3 1, 11 6 3 1, 2 7 1 1, 5 7 1 1, 10 7 1 1, 13 7 1 1, 2 8 3 1, 11 8 3 1, 6 9 4 1, 5 10 2 1, 9 10 2 1, 4 11 8 1, 4 12 8 1, 5 13 6 1, 7 14 2 1"],
  ["#33211A", "ink", "3 7 2 1, 11 7 2 1, 7 10 2 1"],
];

export function isProduct(id: string): id is ProductId {
  return Object.prototype.hasOwnProperty.call(products, id);
}

export function productName(id: ProductId): string {
  return products[id].name;
}

export function productByName(name: string): ProductId | undefined {
  return (Object.keys(products) as ProductId[]).find((id) => products[id].name === name);
}

export interface MarkOptions {
  variant?: MarkVariant;
  size?: number;
  title?: string;
  className?: string;
}

export function renderMark(product: ProductId, options: MarkOptions = {}, doc: Document = document): SVGSVGElement {
  void product; // this product's mark is the base mark alone
  const variant = options.variant ?? (options.size !== undefined && options.size <= 24 ? "small" : "color");
  const box = variant === "small" ? 16 : 96;
  const svg = doc.createElementNS(svgNs, "svg");
  svg.setAttribute("viewBox", `0 0 ${box} ${box}`);
  if (options.size !== undefined) {
    svg.setAttribute("width", String(options.size));
    svg.setAttribute("height", String(options.size));
  }
  svg.setAttribute("class", ["vek-mark", `vek-mark--${variant}`, options.className].filter(Boolean).join(" "));
  if (options.title) {
    svg.setAttribute("role", "img");
    svg.setAttribute("aria-label", options.title);
    const title = doc.createElementNS(svgNs, "title");
    title.textContent = options.title;
    svg.append(title);
  } else svg.setAttribute("aria-hidden", "true");
  const group = doc.createElementNS(svgNs, "g");
  group.setAttribute("class", "vek-product-mark");
  if (box !== 16) group.setAttribute("transform", `scale(${box / 16})`);
  for (const [colour, role, list] of layers) {
    if (variant === "mono" && role !== "item") continue;
    const path = doc.createElementNS(svgNs, "path");
    path.setAttribute("fill", variant === "mono" ? "currentColor" : colour);
    path.setAttribute("d", cells(list));
    group.append(path);
  }
  svg.append(group);
  return svg;
}
