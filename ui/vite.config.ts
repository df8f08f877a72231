import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { build as esbuild } from "esbuild";
import tailwindcss from "@tailwindcss/vite";
import { defineConfig, type Plugin } from "vite";

const ui = dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

const fontLicences: ReadonlyArray<[string, string]> = [
  ["nunito", "@fontsource/nunito/LICENSE"],
  ["ibm-plex-mono", "@fontsource/ibm-plex-mono/LICENSE"],
];

// Files served under fixed names beside the hashed bundles: the boot script
// (a classic script, so it is bundled on its own as one function) and the
// font licences as their packages ship them.
function fixedFiles(): Plugin {
  return {
    name: "quorvel-fixed-files",
    apply: "build",
    async generateBundle() {
      const boot = await esbuild({
        entryPoints: [resolve(ui, "boot/vek-boot.ts")],
        bundle: true,
        format: "iife",
        minify: true,
        target: "es2020",
        legalComments: "none",
        write: false,
      });
      this.emitFile({ type: "asset", fileName: "vek-boot.js", source: boot.outputFiles[0].text });
      for (const [name, file] of fontLicences)
        this.emitFile({ type: "asset", fileName: `licenses/${name}.txt`, source: readFileSync(require.resolve(file)) });
    },
  };
}

const build = {
  emptyOutDir: true,
  // Fonts and images stay files: the pages' policy allows no data: fonts.
  assetsInlineLimit: 0,
  modulePreload: { polyfill: false },
  reportCompressedSize: false,
};

// "vite build" makes the program's pages; "vite build --mode gallery" makes the
// test-only gallery of the brand library into its own folder and table, so it
// never ships.
export default defineConfig(({ mode }) => ({
  root: resolve(ui, mode === "gallery" ? "gallery" : "documents"),
  publicDir: resolve(ui, "public"),
  base: "/",
  plugins: [tailwindcss(), fixedFiles()],
  esbuild: { jsx: "automatic" },
  build: {
    ...build,
    outDir: resolve(ui, mode === "gallery" ? "dist-gallery" : "dist"),
    rollupOptions: {
      // lucide's "use client" markers mean nothing outside server rendering
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
      input: (mode === "gallery"
          ? { gallery: resolve(ui, "gallery/index.html") }
          : {
              main: resolve(ui, "documents/index.html"),
              "tray-panel": resolve(ui, "documents/tray-panel.html"),
              "notification-cards": resolve(ui, "documents/notification-cards.html"),
            }) as Record<string, string>,
    },
  },
}));
