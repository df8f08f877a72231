// Stand-in for the tray panel page: follows the stored palette and renders an
// empty panel until the page itself is built.
import "../fonts/fonts.css";
import "../brand/secondaryWindowAppearance.ts";

document.getElementById("tray-panel")?.replaceChildren();
