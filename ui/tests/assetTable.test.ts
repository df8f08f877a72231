import assert from "node:assert/strict";
import { test } from "node:test";
// @ts-expect-error: a plain build script without type declarations
import { inlineCode } from "../tools/asset-table.mjs";

test("the asset table refuses documents with inline code", () => {
  const cases: Array<[string, string, number]> = [
    ["served scripts and style sheets", '<script src="/vek-boot.js" data-storage-prefix="qvr"></script><script type="module" crossorigin src="/a.js"></script><link rel="stylesheet" href="/a.css">', 0],
    ["an inline script", "<script>alert(1)</script>", 1],
    ["an inline module", '<script type="module">import "/a.js"</script>', 1],
    ["a script with src and a body", '<script src="/a.js">x()</script>', 1],
    ["a style element", "<style>body{}</style>", 1],
    ["a style attribute", '<div style="color:red"></div>', 1],
    ["an event handler", '<body onload="x()"></body>', 1],
    ["a javascript: address", '<a href="javascript:x()">x</a>', 1],
    ["words in text are no code", "<p>style=onload script</p>", 0],
  ];
  for (const [name, html, count] of cases) assert.equal(inlineCode(html).length, count, name);
});
