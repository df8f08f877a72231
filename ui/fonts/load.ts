// Loads the faces of the interface font that a first screen uses (regular,
// semibold and extra bold; latin and cyrillic). While a text's face is still
// loading, WebKit resolves every text style through the system's font
// fallback instead: the main page's first style pass took about 90 ms that
// way against 9 ms with the faces loaded.
export function loadInterfaceFonts(fonts: FontFaceSet = document.fonts): Promise<void> {
  return Promise.allSettled([400, 600, 800].map((weight) => fonts.load(`${weight} 1em Nunito`, "AЖ"))).then(() => undefined);
}
