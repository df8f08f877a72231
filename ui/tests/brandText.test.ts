import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { brandCatalogue } from "../brand/text/catalogue.ts";
import { brandLanguageOf, brandText, formatBrandMessage } from "../brand/text/lookup.ts";

describe("brand text lookup", () => {
  test("texts in both languages with their parameters", () => {
    const cases: Array<[string, string, Record<string, string | number>, string]> = [
      ["ru", "tray.open", { product: "Quorvel" }, "Открыть Quorvel"],
      ["en", "tray.status", { product: "Q", status: "2 online" }, "Q — 2 online"],
      ["en", "window.restore", {}, "Restore"],
      ["ru", "tray.quit", {}, "Выйти из {product}"],
      ["ru", "tray.open", { product: "<b>{x}</b>" }, "Открыть <b>{x}</b>"],
    ];
    for (const [lang, key, params, expected] of cases) assert.equal(brandText(lang, key, params), expected, `${lang} ${key}`);
  });

  test("plural choices follow each language's categories", () => {
    const ru = "{n, plural, =0 {нет серверов} one {# сервер} few {# сервера} many {# серверов} other {# сервера}}";
    const en = "{n, plural, one {# server} other {# servers}} of {total}";
    const cases: Array<[string, string, number, string]> = [
      ["ru", ru, 0, "нет серверов"],
      ["ru", ru, 1, "1 сервер"],
      ["ru", ru, 3, "3 сервера"],
      ["ru", ru, 5, "5 серверов"],
      ["ru", ru, 21, "21 сервер"],
      ["en", en, 1, "1 server of 9"],
      ["en", en, 1200, "1,200 servers of 9"],
    ];
    for (const [lang, source, n, expected] of cases) assert.equal(formatBrandMessage(lang, source, { n, total: 9 }), expected, `${lang} ${n}`);
    assert.throws(() => formatBrandMessage("en", "{n, plural, one {x}}"), /испорчена/);
  });

  test("a missing key or another language is an error; the page language maps onto the two", () => {
    assert.throws(() => brandText("ru", "no.such.key"), { message: "нет строки no.such.key" });
    assert.throws(() => brandText("ru", "__proto__"), { message: "нет строки __proto__" });
    assert.throws(() => brandText("de", "common.back"), { message: "язык de не входит в ru, en" });
    assert.deepEqual([brandLanguageOf("ru"), brandLanguageOf("en"), brandLanguageOf("de"), brandLanguageOf(undefined)], ["ru", "en", "en", "en"]);
  });

  test("every text of both catalogues parses", () => {
    for (const [lang, texts] of Object.entries(brandCatalogue))
      for (const key of Object.keys(texts)) assert.equal(typeof brandText(lang, key, { product: "P", status: "S" }), "string", `${lang} ${key}`);
    assert.deepEqual(Object.keys(brandCatalogue.ru).sort(), Object.keys(brandCatalogue.en).sort());
  });
});
