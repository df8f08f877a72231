// Stand-in for the main page: the window shows the stored palette, kept in
// step with the stored choice, and renders nothing until the page itself is built.
import "../fonts/fonts.css";
import "../brand/brand.css";
import { showStoredAppearance } from "../brand/appearance.ts";
import { subscribeAppearance } from "../brand/appearanceChannel.ts";

subscribeAppearance("qvr", () => showStoredAppearance("qvr"));
document.getElementById("root")?.replaceChildren();
