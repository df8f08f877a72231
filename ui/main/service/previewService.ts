// The server setup service for the page opened outside the shell: answers
// from memory after fixed delays, so every screen can be looked at in a
// browser. The query parameters "servers", "agent" and "update" pick demo data.
import type { AppUpdateOffer, CheckResult, CheckStatus, InstallEvent, PreflightReport, ServerProfile, SshTarget } from "../native/types.ts";
import { installStepIds } from "../native/types.ts";
import { isPhone } from "../app/platform.ts";
import type { ServerSetupService } from "./serverSetupService.ts";

export interface PreviewOptions {
  query?: URLSearchParams;
  phone?: boolean;
  // scales every delay (tests run with 0)
  delayScale?: number;
  now?: () => number;
}

const stepDelay = 700;
const demoFingerprint = "SHA256:pR3vI3wDem0F1ngErpr1nTqUoRvElPaGeXyZ0123abc";

function profile(host: string, agentVersion: string, installedAt: number): ServerProfile {
  return { id: `${host}:22:root`, target: { host, port: 22, user: "root" }, installedAt, agentVersion };
}

const rejection = (code: string, message: string) => ({ code, message });

export function createPreviewService(options: PreviewOptions = {}): ServerSetupService {
  const query = options.query ?? new URLSearchParams(globalThis.location?.search ?? "");
  const phone = options.phone ?? isPhone();
  const scale = options.delayScale ?? 1;
  const now = options.now ?? (() => Date.now());
  const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms * scale));

  let servers: ServerProfile[] =
    query.get("servers") === "demo" ? [profile("cloud.example.org", "0.4.3", 1_758_000_000), profile("home.example.net", "0.1.0", 1_757_000_000)] : [];
  const trusted = new Set<string>();
  let active: string | null = null;
  let dismissed = false;
  let leftHandler: (() => void) | null = null;
  const keyOf = (t: SshTarget) => `${t.host}:${t.port}`;
  const demoProfile = (target?: SshTarget) => ({
    id: `${target?.host ?? "demo.example.org"}:22:root`,
    target: { host: target?.host ?? "demo.example.org", port: 22, user: "root" },
    installedAt: Math.floor(now() / 1000),
    agentVersion: "0.1.0",
  });
  const remember = (p: ServerProfile) => {
    servers = [...servers.filter((s) => s.id !== p.id), p];
    return p;
  };
  const sessions = new Map<string, SshTarget>();

  return {
    canPickFiles: false,
    async probeHost(target) {
      await wait(stepDelay);
      if (target.host.startsWith("0.")) throw rejection("SSH_UNREACHABLE", "connection refused");
      return {
        hostKey: { algorithm: "ssh-ed25519", fingerprint: demoFingerprint },
        status: trusted.has(keyOf(target)) ? { kind: "known" } : { kind: "new" },
      };
    },
    async trustHost(target) {
      trusted.add(keyOf(target));
      return null;
    },
    async connect(target, auth) {
      await wait(stepDelay);
      if (auth.method === "password" && auth.password === "bogus") throw rejection("SSH_AUTH_FAILED", "");
      sessions.set("mock-session", target);
      return "mock-session";
    },
    async runPreflight(): Promise<PreflightReport> {
      await wait(2 * stepDelay);
      const check = (id: string, status: CheckStatus, messageKey: string, params: Record<string, string> = {}): CheckResult => ({ id, status, messageKey, params });
      const pass = (id: string, messageKey: string, params: Record<string, string> = {}) => check(id, "pass", messageKey, params);
      const agentPresent = query.get("agent") === "present";
      return {
        canInstall: true,
        checks: [
          pass("os", "os.supported", { name: "Ubuntu 24.04.3 LTS", supported: "22.04, 24.04, 26.04" }),
          pass("arch", "arch.supported", { arch: "x86_64" }),
          pass("privileges", "privileges.root"),
          pass("disk", "disk.enough", { freeGb: "33.4", minGb: "2.0" }),
          pass("memory", "memory.enough", { totalGb: "1.9", minMb: "512" }),
          pass("systemd", "systemd.present"),
          pass("internet", "internet.online"),
          pass("time", "time.synced"),
          check("storage", "warn", "storage.sdCard", { device: "/dev/mmcblk0p2", model: "Raspberry Pi 4 Model B Rev 1.4" }),
          agentPresent ? check("existingAgent", "warn", "existingAgent.present") : pass("existingAgent", "existingAgent.absent"),
        ],
      };
    },
    async installAgent(sessionId, _appearance, _password, onEvent) {
      const send = (e: InstallEvent) => {
        try {
          onEvent(e);
        } catch (error) {
          console.error(error);
        }
      };
      for (const stepId of installStepIds) {
        send({ kind: "stepStarted", stepId });
        await wait(stepDelay);
        send({ kind: "log", line: `mock: ${stepId} ok` });
        send({ kind: "stepFinished", stepId });
      }
      send({ kind: "completed" });
      return remember(demoProfile(sessions.get(sessionId)));
    },
    async recoverAccess(sessionId, password) {
      await wait(600);
      if (password.length < 12) throw rejection("SERVER_PASSWORD_WRONG", "пароль не подошёл");
      return remember(demoProfile(sessions.get(sessionId)));
    },
    async listServers() {
      return servers.map((s) => ({ ...s, target: { ...s.target } }));
    },
    async openServer(serverId) {
      await wait(200);
      active = serverId;
      return { url: phone ? "about:blank" : null };
    },
    async latestAgentVersion() {
      await wait(150);
      return "0.4.3";
    },
    async activeServer() {
      await wait(100);
      return active;
    },
    async appUpdate(startup = false): Promise<AppUpdateOffer | null> {
      if (startup && dismissed) return null;
      await wait(200);
      const update = query.get("update");
      if (update === null) return null;
      if (update === "offline") throw new Error("Offline");
      return {
        current: "0.4.3",
        latest: "9.9.9",
        notesUrl: "https://example.org/quorvel/notes",
        downloadUrl: "https://example.org/quorvel/download",
        installsItself: update !== "phone",
      };
    },
    async dismissAppUpdate() {
      dismissed = true;
      return null;
    },
    async installAppUpdate() {
      await wait(1500);
      dismissed = true;
      return null;
    },
    async leaveServer() {
      await wait(100);
      active = null;
      leftHandler?.();
      return null;
    },
    onServerLeft(handler) {
      leftHandler = handler;
      return () => {
        if (leftHandler === handler) leftHandler = null;
      };
    },
    async closeServer() {
      await wait(100);
      return null;
    },
    async forgetServer(serverId) {
      servers = servers.filter((s) => s.id !== serverId);
      return null;
    },
    async updateAgent(serverId) {
      await wait(stepDelay);
      const found = servers.find((s) => s.id === serverId);
      if (!found) throw rejection("SERVER_NOT_FOUND", "");
      const updated = { ...found, agentVersion: "0.4.3" };
      servers = servers.map((s) => (s.id === serverId ? updated : s));
      return updated;
    },
    async disconnect() {
      return null;
    },
    async pickKeyFile() {
      return null;
    },
  };
}
