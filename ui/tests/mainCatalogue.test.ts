import assert from "node:assert/strict";
import { test } from "node:test";
import { namespaces, pageCatalogue } from "../main/i18n/catalogue.ts";
import { createTranslations } from "../main/i18n/setup.ts";

function flatten(node: unknown, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(node as object)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === "string") out.set(key, v);
    else for (const [kk, vv] of flatten(v, key)) out.set(kk, vv);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1]).sort();

test("both languages have the same keys and placeholders in every namespace", () => {
  for (const ns of namespaces) {
    const ru = flatten(pageCatalogue.ru[ns]);
    const en = flatten(pageCatalogue.en[ns]);
    assert.deepEqual([...en.keys()].sort(), [...ru.keys()].sort(), ns);
    for (const [key, text] of ru) assert.deepEqual(placeholders(en.get(key)!), placeholders(text), `${ns}:${key}`);
  }
});

test("lookups fill placeholders without escaping and fall back to Russian, then the key", () => {
  const t = createTranslations("en");
  assert.equal(t.t("servers.forgetTitle", { ns: "welcome", host: "<b>x</b>" }), "Remove “<b>x</b>” from the list?");
  assert.equal(t.t("summaryPassed", { ns: "preflight", count: 1 }), "Passed: 1");
  assert.equal(t.t("summaryPassed", { ns: "preflight", count: 5 }), "Passed: 5");
  assert.equal(t.t("password.hint", { ns: "install", count: 12 }), "At least 12 characters. Keep it in a password manager.");
  assert.equal(t.t("common:status.pass"), "done");
  assert.equal(t.t("no.such.key"), "no.such.key");
  void t.changeLanguage("ru");
  assert.equal(t.t("wizard.progressLabel", { current: 2, total: 5 }), "Шаг 2 из 5");
  assert.deepEqual(t.options.ns, ["common", "welcome", "connect", "fingerprint", "preflight", "install", "agent", "tail", "errors"]);
});

test("the error namespace holds the native codes' texts, UNKNOWN and details", () => {
  const codes = Object.keys(pageCatalogue.ru.errors);
  assert.equal(codes.length, 40);
  for (const code of ["SSH_TIMEOUT", "SERVER_FORGET_FAILED", "APP_UPDATE_NONE", "UNKNOWN", "details"]) assert.ok(codes.includes(code), code);
  for (const silent of ["RECOVERY_FAILED", "APPEARANCE_IO", "APPEARANCE_CORRUPTED", "COMMAND_NOT_FOR_PAGE"]) assert.ok(!codes.includes(silent), silent);
  assert.equal(pageCatalogue.en.errors.details, "Details");
});
