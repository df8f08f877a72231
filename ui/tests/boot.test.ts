import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { describe, test } from "node:test";
import { fileURLToPath } from "node:url";
import vm from "node:vm";
import { resolveBoot, type BootInput } from "../boot/resolve.ts";
import { storageReader } from "../brand/appearance.ts";

const page = "quorvel://localhost/index.html";

function storage(values: Record<string, string>): BootInput["read"] {
  return (key) => (Object.prototype.hasOwnProperty.call(values, key) ? values[key] : null);
}

function boot(input: Partial<BootInput> & { stored?: Record<string, string> }) {
  return resolveBoot({
    prefix: input.prefix === undefined ? "qvr" : input.prefix,
    urlAppearance: input.urlAppearance ?? false,
    href: input.href ?? page,
    read: input.read ?? storage(input.stored ?? {}),
  });
}

describe("boot script: stored choice", () => {
  const cases: Array<[string, Record<string, string>, Record<string, string | null>]> = [
    ["nothing stored", {}, { "data-brand": "toffee", "data-theme": null, "data-reduce-motion": null }],
    ["a full choice", { "qvr.brand": "forest", "qvr.theme": "dark", "qvr.motion": "reduced" },
      { "data-brand": "forest", "data-theme": "dark", "data-reduce-motion": "true" }],
    ["cocoa light, full motion", { "qvr.brand": "cocoa", "qvr.theme": "light", "qvr.motion": "full" },
      { "data-brand": "cocoa", "data-theme": "light", "data-reduce-motion": "false" }],
    ["legacy sunset", { "qvr.brand": "sunset" }, { "data-brand": "toffee" }],
    ["inherited names match nothing", { "qvr.brand": "constructor", "qvr.theme": "__proto__", "qvr.motion": "toString" },
      { "data-brand": "toffee", "data-theme": null, "data-reduce-motion": null }],
    ["theme system", { "qvr.theme": "system" }, { "data-theme": null }],
    ["unknown theme and motion", { "qvr.theme": "blue", "qvr.motion": "fast" }, { "data-theme": null, "data-reduce-motion": null }],
    ["values are case-sensitive", { "qvr.brand": "Forest", "qvr.theme": "DARK" }, { "data-brand": "toffee", "data-theme": null }],
  ];
  for (const [name, stored, expected] of cases) {
    test(name, () => {
      const { attributes, lang } = boot({ stored });
      for (const [attr, value] of Object.entries(expected)) assert.equal(attributes[attr as keyof typeof attributes], value, attr);
      assert.equal(lang, null);
    });
  }

  test("the prefix falls back to vek when absent or empty", () => {
    const stored = { "qvr.brand": "forest", "vek.brand": "cocoa" };
    assert.equal(boot({ prefix: null, stored }).attributes["data-brand"], "cocoa");
    assert.equal(boot({ prefix: "", stored }).attributes["data-brand"], "cocoa");
    assert.equal(boot({ prefix: "qvr", stored }).attributes["data-brand"], "forest");
  });

  test("storage that is missing or throws reads as nothing", () => {
    const defaults = { "data-brand": "toffee", "data-theme": null, "data-reduce-motion": null };
    const sources: Array<() => Storage | null | undefined> = [
      () => undefined,
      () => {
        throw new Error("SecurityError");
      },
      () => ({ getItem: () => { throw new Error("disabled"); } }) as unknown as Storage,
    ];
    for (const source of sources) {
      const result = resolveBoot({ prefix: "qvr", urlAppearance: false, href: page, read: storageReader(source) });
      assert.deepEqual(result.attributes, defaults);
    }
  });
});

describe("boot script: address choice", () => {
  const stored = { "qvr.brand": "cocoa", "qvr.theme": "light", "qvr.motion": "full" };

  test("ignored unless the element asks for it", () => {
    const { attributes, lang } = boot({ stored, href: `${page}?brand=forest&theme=dark&lang=en` });
    assert.equal(attributes["data-brand"], "cocoa");
    assert.equal(attributes["data-theme"], "light");
    assert.equal(lang, null);
  });

  const cases: Array<[string, string, Record<string, string | null>, string | null]> = [
    ["query over storage", "?brand=forest&theme=dark&motion=reduced&lang=en",
      { "data-brand": "forest", "data-theme": "dark", "data-reduce-motion": "true" }, "en"],
    ["fragment over query", "?brand=forest#brand=toffee", { "data-brand": "toffee" }, null],
    ["an invalid fragment value keeps the query's", "?theme=dark#theme=blue", { "data-theme": "dark" }, null],
    ["only the part after the fragment's first ?", "?brand=forest#/route?brand=sunset&lang=ru", { "data-brand": "toffee" }, "ru"],
    ["a fragment without ? is one parameter set", "#theme=dark&motion=full", { "data-theme": "dark", "data-reduce-motion": "false" }, null],
    ["address system theme wins over a stored theme", "?theme=system", { "data-theme": null }, null],
    ["invalid address values fall back to storage", "?brand=__proto__&theme=x&motion=&lang=de",
      { "data-brand": "cocoa", "data-theme": "light", "data-reduce-motion": "false" }, null],
  ];
  for (const [name, suffix, expected, lang] of cases) {
    test(name, () => {
      const result = boot({ stored, urlAppearance: true, href: page + suffix });
      for (const [attr, value] of Object.entries(expected))
        assert.equal(result.attributes[attr as keyof typeof result.attributes], value, attr);
      assert.equal(result.lang, lang);
    });
  }
});

// The shipped file, run as the parser runs it: a classic script that leaves
// nothing behind on the global object.
describe("built boot script", () => {
  const built = fileURLToPath(new URL("../dist/vek-boot.js", import.meta.url));

  test("runs as a classic script and sets the root attributes", () => {
    assert.ok(existsSync(built), "build the pages first (npm run build)");
    const attrs = new Map<string, string>([["lang", "ru"], ["data-theme", "dark"]]);
    const root = {
      lang: "ru",
      setAttribute: (n: string, v: string) => attrs.set(n, v),
      removeAttribute: (n: string) => attrs.delete(n),
    };
    const script = {
      getAttribute: (n: string) => (n === "data-storage-prefix" ? "qvr" : null),
      hasAttribute: (n: string) => n === "data-url-appearance",
    };
    const values: Record<string, string> = { "qvr.brand": "forest", "qvr.motion": "reduced" };
    const context = vm.createContext({
      document: { currentScript: script, documentElement: root },
      location: { href: `${page}?lang=en&theme=system` },
      localStorage: { getItem: (k: string) => values[k] ?? null },
      URL,
      URLSearchParams,
    });
    const before = Object.keys(context).sort();
    new vm.Script(readFileSync(built, "utf8"), { filename: "vek-boot.js" }).runInContext(context);
    assert.equal(attrs.get("data-brand"), "forest");
    assert.equal(attrs.get("data-reduce-motion"), "true");
    assert.equal(attrs.has("data-theme"), false);
    assert.equal(root.lang, "en");
    assert.deepEqual(Object.keys(context).sort(), before);
  });
});
