// The connect step's form: what the user typed, which fields are refused, and
// the target and sign-in choice made from it once nothing is.
import type { SshAuth, SshTarget } from "../native/types.ts";

export type SignInMethod = "password" | "key";

export interface ConnectForm {
  host: string;
  port: string;
  user: string;
  method: SignInMethod;
  password: string;
  keyPath: string;
  passphrase: string;
}

export const emptyConnectForm: ConnectForm = { host: "", port: "22", user: "root", method: "password", password: "", keyPath: "", passphrase: "" };

export type ConnectField = "host" | "port" | "user" | "password" | "keyPath";
export type ConnectErrors = Partial<Record<ConnectField, `validation.${ConnectField}`>>;


// All fields are looked at together, so every refused field shows its text at once.
export function validateConnect(form: ConnectForm): ConnectErrors {
  const errors: ConnectErrors = {};
  const host = form.host.trim();
  if (host === "" || /\s/.test(host)) errors.host = "validation.host";
  const port = Number(form.port);
  if (!Number.isInteger(port) || port < 1 || port > 65535) errors.port = "validation.port";
  if (form.user.trim() === "") errors.user = "validation.user";
  // a password of blanks is a password
  if (form.method === "password" && form.password === "") errors.password = "validation.password";
  if (form.method === "key" && form.keyPath.trim() === "") errors.keyPath = "validation.keyPath";
  return errors;
}

export function connectTarget(form: ConnectForm): SshTarget {
  return { host: form.host.trim(), port: Number(form.port), user: form.user.trim() };
}

export function connectAuth(form: ConnectForm): SshAuth {
  return form.method === "password"
    ? { method: "password", password: form.password }
    : { method: "key", path: form.keyPath.trim(), passphrase: form.passphrase === "" ? null : form.passphrase };
}

// Once signed in, the wizard keeps no secret it no longer needs.
export function withoutSecrets(form: ConnectForm): ConnectForm {
  return { ...form, password: "", passphrase: "" };
}

// Server passwords are counted in UTF-16 code units, as the agent counts them.
export const serverPasswordMinimum = 12;
export const longEnough = (password: string) => password.length >= serverPasswordMinimum;
