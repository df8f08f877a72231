// The main page's first screen for a new user (the welcome step, in Russian)
// as static markup, with the style sheet and fonts it names: the page the
// start benchmark's minimal program shows with QVB_MINIMAL_PAGE, to tell the
// cost of the page's look from the cost of the program and its script.
//   QV_ASSET_SERVER=../build/tests/asset-server node --import tsx tools/firstScreen.ts <folder>
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launchChromium, startAssetServer } from "../tests/browser/harness.ts";
import { withFakeNative } from "../tests/browser/fakeNative.ts";

const out = process.argv[2];
if (!out) throw new Error("usage: firstScreen.ts <folder>");
const dist = resolve(dirname(fileURLToPath(import.meta.url)), "../dist");

const { origin, server } = await startAssetServer();
const browser = await launchChromium();
try {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  await withFakeNative(page, {});
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => performance.getEntriesByName("qv-first-screen").length > 0);
  await page.evaluate(() => document.fonts.ready);
  const html = (await page.content())
    .replace(/<script\b[^>]*>[\s\S]*?<\/script>/g, "")
    .replace(/<link rel="(modulepreload|icon)"[^>]*>/g, "");

  // the style sheets the markup links, and the files they name
  const files = new Set<string>();
  for (const [, sheet] of html.matchAll(/<link rel="stylesheet"[^>]*href="\/(assets\/[^"]+\.css)"/g)) {
    files.add(sheet!);
    for (const [, file] of readFileSync(join(dist, sheet!), "utf8").matchAll(/url\(\/(assets\/[^)]+)\)/g)) files.add(file!);
  }
  mkdirSync(join(out, "assets"), { recursive: true });
  for (const file of files) copyFileSync(join(dist, file), join(out, file));
  writeFileSync(join(out, "index.html"), html);
  console.log(`${out}: index.html (${html.length} bytes) and ${files.size} files`);
} finally {
  await browser.close();
  server.kill();
}
