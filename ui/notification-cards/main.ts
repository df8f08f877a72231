// Stand-in for the notification cards page: follows the stored palette and
// renders no cards until the page itself is built.
import "../fonts/fonts.css";
import "../brand/secondaryWindowAppearance.ts";

document.getElementById("cards")?.replaceChildren();
