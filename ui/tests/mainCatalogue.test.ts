import assert from "node:assert/strict";
import { test } from "node:test";
import { namespaces, pageCatalogue } from "../main/i18n/catalogue.ts";
import { createTranslations } from "../main/i18n/setup.ts";
import { brandCatalogue } from "../brand/text/catalogue.ts";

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

// The program runs on Linux desktops only: no text may point its user to
// another system's paths, tools or settings.
const otherSystems: [string, RegExp][] = [
  ["a drive-letter path", /\b[A-Za-z]:\\/],
  ["a Windows user folder", /\\Users\\/],
  // case matters: "Close extra Quorvel windows" is about this program's own
  ["Windows", /\bWindows\b/],
  ["macOS", /\bmac ?OS\b|\bOS X\b/i],
  ["Credential Manager", /Credential Manager|Диспетчер учётных данных/i],
  ["Keychain", /Keychain|Связк[аеиу] ключей/i],
  ["Explorer or Finder", /\bExplorer\b|Проводник|\bFinder\b/i],
  ["an .exe file", /\.exe\b/i],
  ["PowerShell", /PowerShell/i],
];
// The tray notice's hint goes into the stored tray menu, but nothing of this
// program shows it: the native side keeps it unread and the panel that would
// is never opened.
const neverShown = new Set(["brand:tray.minimizedHint"]);

test("no text sends the user to Windows or macOS", () => {
  const texts: [string, string][] = [];
  for (const lang of ["ru", "en"] as const) {
    for (const ns of namespaces) for (const [key, text] of flatten(pageCatalogue[lang][ns])) texts.push([`${lang} ${ns}:${key}`, text]);
    for (const [key, text] of Object.entries(brandCatalogue[lang])) if (!neverShown.has(`brand:${key}`)) texts.push([`${lang} brand:${key}`, text]);
  }
  const found = texts.flatMap(([where, text]) => otherSystems.filter(([, pattern]) => pattern.test(text)).map(([what]) => `${where}: ${what}`));
  assert.deepEqual(found, []);
});

test("the key path hint and the secret store text name Linux's own", () => {
  for (const lang of ["ru", "en"] as const) {
    assert.match(pageCatalogue[lang].connect.keyPathHint, /~\/\.ssh\/id_ed25519/, lang);
    assert.match(pageCatalogue[lang].errors.SECRET_STORE_UNAVAILABLE, /GNOME Keyring.*KWallet/, lang);
  }
});
