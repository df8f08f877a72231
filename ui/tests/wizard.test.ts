import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { HostProbe, InstallEvent, PreflightReport } from "../main/native/types.ts";
import { compareCommand, hostKeyFile, keyChanged, needsTrust, previousFingerprint } from "../main/wizard/fingerprint.ts";
import { applyInstallEvent, failedInstall, installCounts, runningStep, startedProgress } from "../main/wizard/install.ts";
import { checkCounts, formatCheckParams, offersRecovery } from "../main/wizard/preflight.ts";
import { connectAuth, connectTarget, emptyConnectForm, longEnough, validateConnect, withoutSecrets, type ConnectForm } from "../main/wizard/validation.ts";

const form = (f: Partial<ConnectForm>): ConnectForm => ({ ...emptyConnectForm, host: "vps.example", password: "pw", ...f });

describe("connect form", () => {
  test("each field is refused with its own text, all at once", () => {
    const cases: Array<[string, Partial<ConnectForm>, object]> = [
      ["a complete password form", {}, {}],
      ["port 65536", { port: "65536" }, { port: "validation.port" }],
      ["port 0", { port: "0" }, { port: "validation.port" }],
      ["port 22.5", { port: "22.5" }, { port: "validation.port" }],
      ["an empty port", { port: "" }, { port: "validation.port" }],
      ["a port that is no number", { port: "ssh" }, { port: "validation.port" }],
      ["port 65535", { port: "65535" }, {}],
      ["port 22 with blanks around it", { port: " 22 " }, {}],
      ["an empty host", { host: "   " }, { host: "validation.host" }],
      ["a host with a blank inside", { host: "vps .example" }, { host: "validation.host" }],
      ["a host with a tab inside", { host: "vps\t.example" }, { host: "validation.host" }],
      ["a blank user", { user: "  " }, { user: "validation.user" }],
      ["an empty password", { password: "" }, { password: "validation.password" }],
      ["a password of blanks", { password: "   " }, {}],
      ["a key without a path", { method: "key", keyPath: "  ", password: "" }, { keyPath: "validation.keyPath" }],
      ["a key with a path and no password", { method: "key", keyPath: "~/.ssh/id_ed25519", password: "" }, {}],
      ["everything wrong", { host: "", port: "0", user: "", password: "" },
        { host: "validation.host", port: "validation.port", user: "validation.user", password: "validation.password" }],
    ];
    for (const [name, f, errors] of cases) assert.deepEqual(validateConnect(form(f)), errors, name);
  });

  test("the target is trimmed and the port a number", () => {
    assert.deepEqual(connectTarget(form({ host: "  vps.example ", port: " 22 ", user: " admin " })), { host: "vps.example", port: 22, user: "admin" });
  });

  test("the sign-in choice carries only its own method's fields", () => {
    const typed = { password: " secret ", keyPath: " /k ", passphrase: "" };
    assert.deepEqual(connectAuth(form({ ...typed })), { method: "password", password: " secret " });
    assert.deepEqual(connectAuth(form({ ...typed, method: "key" })), { method: "key", path: "/k", passphrase: null });
    assert.deepEqual(connectAuth(form({ ...typed, method: "key", passphrase: " p " })), { method: "key", path: "/k", passphrase: " p " });
  });

  test("signing in wipes the password and the passphrase and keeps the rest", () => {
    const kept = withoutSecrets(form({ method: "key", keyPath: "/k", passphrase: "pp", password: "pw" }));
    assert.deepEqual(kept, { ...emptyConnectForm, host: "vps.example", method: "key", keyPath: "/k" });
  });

  test("a server password needs twelve UTF-16 code units", () => {
    assert.equal(longEnough("a".repeat(11)), false);
    assert.equal(longEnough("a".repeat(12)), true);
    // six astral characters are twelve code units
    assert.equal(longEnough("🔑".repeat(6)), true);
  });
});

describe("host key", () => {
  const probe = (status: HostProbe["status"], algorithm = "ssh-ed25519"): HostProbe => ({ hostKey: { algorithm, fingerprint: "SHA256:x" }, status });

  test("only a known key skips trusting; only a changed one takes the danger path", () => {
    const cases: Array<[HostProbe["status"], boolean, boolean, string | null]> = [
      [{ kind: "known" }, false, false, null],
      [{ kind: "new" }, true, false, null],
      [{ kind: "changed", previous: "SHA256:old" }, true, true, "SHA256:old"],
    ];
    for (const [status, trust, danger, previous] of cases) {
      const p = probe(status);
      assert.deepEqual([needsTrust(p), keyChanged(p), previousFingerprint(p)], [trust, danger, previous], status.kind);
    }
  });

  test("the key file to compare with is named by the algorithm", () => {
    const cases: Array<[string, string]> = [
      ["ssh-ed25519", "ssh_host_ed25519_key.pub"],
      ["SSH-ED25519", "ssh_host_ed25519_key.pub"],
      ["sk-ssh-ed25519@openssh.com", "ssh_host_ed25519_key.pub"],
      ["rsa-sha2-512", "ssh_host_rsa_key.pub"],
      ["ssh-rsa", "ssh_host_rsa_key.pub"],
      ["ecdsa-sha2-nistp256", "ssh_host_ecdsa_key.pub"],
      ["ssh-dss", "ssh_host_*_key.pub"],
      ["", "ssh_host_*_key.pub"],
    ];
    for (const [algorithm, file] of cases) assert.equal(hostKeyFile(algorithm), file, algorithm);
    assert.equal(compareCommand("ssh-ed25519"), "ssh-keygen -lf /etc/ssh/ssh_host_ed25519_key.pub");
  });
});

describe("preflight report", () => {
  const check = (id: string, status: "pass" | "warn" | "fail", messageKey: string) => ({ id, status, messageKey, params: {} });

  test("counts and the recovery offer", () => {
    const cases: Array<[string, string | null, boolean]> = [
      ["no existing-agent check", null, false],
      ["agent absent", "existingAgent.absent", false],
      ["agent present", "existingAgent.present", true],
      ["unfinished installation", "existingAgent.unfinished", true],
      ["the check did not run", "commandFailed", true],
    ];
    for (const [name, key, recovery] of cases) {
      const report: PreflightReport = {
        canInstall: true,
        checks: [check("os", "pass", "os.supported"), check("disk", "fail", "disk.low"), check("time", "warn", "time.notSynced"), check("arch", "pass", "arch.supported")],
      };
      if (key) report.checks.push(check("existingAgent", "warn", key));
      assert.equal(offersRecovery(report), recovery, name);
      assert.deepEqual(checkCounts(report), { pass: 2, warn: key ? 2 : 1, fail: 1 }, name);
    }
  });

  test("sizes are written as numbers of the page's language, the rest as sent", () => {
    const params = { freeGb: "33.4", minGb: "2.0", totalGb: " 1.94 ", minMb: "512", bigMb: "12345.67", device: "/dev/sda1", blankGb: " ", textGb: "many", numberGb: 3.25 };
    assert.deepEqual(formatCheckParams(params, "ru"), {
      freeGb: "33,4", minGb: "2", totalGb: "1,9", minMb: "512", bigMb: "12\u00a0345,7", device: "/dev/sda1", blankGb: " ", textGb: "many", numberGb: 3.25,
    });
    assert.deepEqual(formatCheckParams(params, "en"), {
      freeGb: "33.4", minGb: "2", totalGb: "1.9", minMb: "512", bigMb: "12,345.7", device: "/dev/sda1", blankGb: " ", textGb: "many", numberGb: 3.25,
    });
    assert.deepEqual(formatCheckParams(undefined, "en"), {});
  });
});

describe("installation progress", () => {
  const run = (events: InstallEvent[]) => events.reduce(applyInstallEvent, startedProgress());

  test("steps move with their events and unknown ids are left out", () => {
    const p = run([
      { kind: "stepStarted", stepId: "upload" },
      { kind: "stepFinished", stepId: "upload" },
      { kind: "stepStarted", stepId: "systemUser" },
      { kind: "stepStarted", stepId: "reboot" },
    ]);
    assert.deepEqual(p.steps, { upload: "pass", systemUser: "running", config: "pending", service: "pending", health: "pending", deviceKey: "pending" });
    assert.equal(runningStep(p), "systemUser");
    assert.deepEqual(installCounts(p), { current: 2, total: 6, percent: 17 });
  });

  test("four steps passed of six show 67 percent", () => {
    const ids = ["upload", "systemUser", "config", "service"];
    const p = run(ids.flatMap((stepId) => [{ kind: "stepStarted", stepId }, { kind: "stepFinished", stepId }] as InstallEvent[]));
    assert.deepEqual(installCounts(p), { current: 4, total: 6, percent: 67 });
    const done = run(["upload", "systemUser", "config", "service", "health", "deviceKey"].map((stepId) => ({ kind: "stepFinished", stepId }) as InstallEvent).concat({ kind: "completed" }));
    assert.deepEqual([installCounts(done), done.completed], [{ current: 6, total: 6, percent: 100 }, true]);
  });

  test("a failed step sets the error, also for an id outside the six", () => {
    const p = run([{ kind: "stepStarted", stepId: "health" }, { kind: "stepFailed", stepId: "health", code: "INSTALL_HEALTH_CHECK_FAILED", message: "нет ответа" }]);
    assert.equal(p.steps.health, "fail");
    assert.deepEqual(p.error, { code: "INSTALL_HEALTH_CHECK_FAILED", message: "нет ответа" });
    const other = run([{ kind: "stepFailed", stepId: "download", code: "INSTALL_AGENT_DOWNLOAD_FAILED", message: "" }]);
    assert.deepEqual([Object.values(other.steps).every((s) => s === "pending"), other.error?.code], [true, "INSTALL_AGENT_DOWNLOAD_FAILED"]);
  });

  test("the first step failure wins over the call's rejection", () => {
    const failed = run([{ kind: "stepFailed", stepId: "upload", code: "INSTALL_UPLOAD_FAILED", message: "sftp" }]);
    assert.equal(failedInstall(failed, { code: "UNKNOWN", message: "later" }).error?.code, "INSTALL_UPLOAD_FAILED");
    assert.deepEqual(failedInstall(startedProgress(), { code: "SSH_SESSION_NOT_FOUND", message: "" }).error, { code: "SSH_SESSION_NOT_FOUND", message: "" });
  });

  test("a log of 250 lines keeps lines 51 to 250", () => {
    const p = run(Array.from({ length: 250 }, (_, i) => ({ kind: "log", line: `line ${i + 1}` }) as InstallEvent));
    assert.equal(p.log.length, 200);
    assert.deepEqual([p.log[0], p.log.at(-1)], ["line 51", "line 250"]);
  });

  test("an event of an unknown kind changes nothing", () => {
    const p = startedProgress();
    assert.equal(applyInstallEvent(p, { kind: "rebooted" } as unknown as InstallEvent), p);
    assert.equal(applyInstallEvent(p, null as unknown as InstallEvent), p);
  });
});
