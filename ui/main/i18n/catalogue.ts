// The main page's texts: one file per namespace and language. The English
// files are typed as their Russian counterparts, so a key missing on either
// side fails the build; the logic tests also compare the key sets.
import ruCommon from "./ru/common.json";
import ruWelcome from "./ru/welcome.json";
import ruConnect from "./ru/connect.json";
import ruFingerprint from "./ru/fingerprint.json";
import ruPreflight from "./ru/preflight.json";
import ruInstall from "./ru/install.json";
import ruAgent from "./ru/agent.json";
import ruTail from "./ru/tail.json";
import ruErrors from "./ru/errors.json";
import enCommon from "./en/common.json";
import enWelcome from "./en/welcome.json";
import enConnect from "./en/connect.json";
import enFingerprint from "./en/fingerprint.json";
import enPreflight from "./en/preflight.json";
import enInstall from "./en/install.json";
import enAgent from "./en/agent.json";
import enTail from "./en/tail.json";
import enErrors from "./en/errors.json";

// in the order they are registered; the first is the default
export const namespaces = ["common", "welcome", "connect", "fingerprint", "preflight", "install", "agent", "tail", "errors"] as const;
export type Namespace = (typeof namespaces)[number];

const ru = {
  common: ruCommon,
  welcome: ruWelcome,
  connect: ruConnect,
  fingerprint: ruFingerprint,
  preflight: ruPreflight,
  install: ruInstall,
  agent: ruAgent,
  tail: ruTail,
  errors: ruErrors,
} satisfies Record<Namespace, object>;

const en: typeof ru = {
  common: enCommon,
  welcome: enWelcome,
  connect: enConnect,
  fingerprint: enFingerprint,
  preflight: enPreflight,
  install: enInstall,
  agent: enAgent,
  tail: enTail,
  errors: enErrors,
};

export const pageCatalogue = { ru, en } as const;
export type PageLanguage = keyof typeof pageCatalogue;
