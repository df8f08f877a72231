// The setup wizard's journey as the fake native side answers it, and the
// test's handles on that fake: answers changed on the way, calls held and
// released, install progress sent on the call's channel. Shared by the
// wizard's browser tests and its screenshot tool.
import type { Page } from "playwright-core";

export const hostKey = { algorithm: "ssh-ed25519", fingerprint: "SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8" };

export const report = (over: { canInstall?: boolean; existingAgent?: string } = {}) => ({
  canInstall: over.canInstall ?? true,
  checks: [
    { id: "os", status: "pass", messageKey: "os.supported", params: { name: "Ubuntu 24.04.3 LTS", supported: "22.04, 24.04, 26.04" } },
    { id: "arch", status: "pass", messageKey: "arch.supported", params: { arch: "x86_64" } },
    { id: "privileges", status: "pass", messageKey: "privileges.root", params: {} },
    over.canInstall === false
      ? { id: "disk", status: "fail", messageKey: "disk.low", params: { freeGb: "1.25", minGb: "2.0" } }
      : { id: "disk", status: "pass", messageKey: "disk.enough", params: { freeGb: "33.4", minGb: "2.0" } },
    { id: "memory", status: "pass", messageKey: "memory.enough", params: { totalGb: "1.9", minMb: "512" } },
    { id: "systemd", status: "pass", messageKey: "systemd.present", params: {} },
    { id: "internet", status: "pass", messageKey: "internet.online", params: {} },
    { id: "time", status: "warn", messageKey: "time.notSynced", params: {} },
    { id: "storage", status: "pass", messageKey: "storage.ok", params: { device: "<b>/dev/sda1</b>" } },
    { id: "existingAgent", status: "pass", messageKey: over.existingAgent ?? "existingAgent.absent", params: {} },
  ],
});

export const profile = { id: "vps.example:22", target: { host: "vps.example", port: 22, user: "root" }, installedAt: 1758000000, agentVersion: "1.0.0" };

// Every command of the journey answers at once, except the installation,
// which the test drives with installEvents and release.
export const journeyAnswers: Record<string, unknown> = {
  ssh_probe_host: { hostKey, status: { kind: "new" } },
  ssh_trust_host: null,
  ssh_connect: "ssh-1",
  ssh_run_preflight: report(),
  ssh_disconnect: null,
  ssh_install_agent: { hold: true },
  server_recover_access: profile,
  server_open: { url: null },
  "plugin:dialog|open": null,
};

export const stepIds = ["upload", "systemUser", "config", "service", "health", "deviceKey"];
export const passed = (ids: string[]) => ids.flatMap((stepId) => [{ kind: "stepStarted", stepId }, { kind: "stepFinished", stepId }]);

// A rejection as an application command sends it.
export const commandError = (code: string, message = "") => ({ reject: { code, message } });

// The test's side of the fake in the page (window.__fake).
export class Native {
  constructor(readonly page: Page) {}

  private run<T>(body: string, arg?: unknown): Promise<T> {
    return this.page.evaluate(`((arg) => { const f = window.__fake; ${body} })(${JSON.stringify(arg ?? null)})`) as Promise<T>;
  }

  // A value, commandError(…), or {hold: true}.
  answer(cmd: string, answer: unknown): Promise<void> {
    return this.run("f.answers[arg[0]] = arg[1];", [cmd, answer]);
  }

  argsOf(cmd: string): Promise<Array<Record<string, any>>> {
    return this.run("return f.argsOf(arg);", cmd);
  }

  async waitFor(cmd: string, count = 1): Promise<void> {
    await this.page.waitForFunction(([c, n]) => (window as any).__fake.argsOf(c).length >= (n as number), [cmd, count] as const, { timeout: 5000 });
  }

  // Waits until a held call of the command is waiting for its answer.
  async held(cmd: string): Promise<void> {
    await this.page.waitForFunction((c) => ((window as any).__fake.held.get(c)?.length ?? 0) > 0, cmd, { timeout: 5000 });
  }

  async release(cmd: string, answer: unknown): Promise<void> {
    await this.held(cmd);
    await this.run("f.release(arg[0], arg[1]);", [cmd, answer]);
  }

  // Progress on the channel of the newest installation call.
  async installEvents(events: unknown[]): Promise<void> {
    await this.held("ssh_install_agent");
    await this.run("const ch = f.argsOf('ssh_install_agent').at(-1).onEvent.$channel; for (const e of arg) f.send(ch, e);", events);
  }

  emit(event: string, payload: unknown = null): Promise<boolean> {
    return this.run("return f.emit(arg[0], arg[1]);", [event, payload]);
  }
}

// The newest installation: every step passed, completed, and its answer.
export async function finishInstall(native: Native, events: unknown[] = [...passed(stepIds), { kind: "completed" }], answer: unknown = profile) {
  await native.installEvents(events);
  await native.release("ssh_install_agent", answer);
}
