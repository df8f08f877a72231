// The tray panel page's icon table: the Lucide icons of the standard items as
// SVG text, built from the icon package's own node lists.
import * as appWindow from "lucide-react/icons/app-window";
import * as power from "lucide-react/icons/power";
import * as refreshCw from "lucide-react/icons/refresh-cw";
import * as settings from "lucide-react/icons/settings";

type Node = [string, Record<string, string | number>];
const nodesOf = (module: unknown) => (module as { __iconData: { node: Node[] } }).__iconData.node;

const escape = (v: string) => v.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");

function svgText(nodes: Node[]): string {
  const children = nodes
    .map(([name, attrs]) => `<${name}${Object.entries(attrs).filter(([k]) => k !== "key").map(([k, v]) => ` ${k}="${escape(String(v))}"`).join("")}/>`)
    .join("");
  return `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${children}</svg>`;
}

export const trayPanelIcons: Readonly<Record<string, string>> = {
  "app-window": svgText(nodesOf(appWindow)),
  settings: svgText(nodesOf(settings)),
  "refresh-cw": svgText(nodesOf(refreshCw)),
  power: svgText(nodesOf(power)),
};
