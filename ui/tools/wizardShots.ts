// Screenshots of every step of the setup wizard, its failures, the changed
// key's danger path, a blocked report and an installation on its way, in
// both languages, light and dark, over the fake native side:
//   QV_ASSET_SERVER=../build/tests/asset-server node --import tsx tools/wizardShots.ts <folder>
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { withFakeNative } from "../tests/browser/fakeNative.ts";
import { launchChromium, startAssetServer } from "../tests/browser/harness.ts";
import { commandError, finishInstall, hostKey, journeyAnswers, Native, passed, report } from "../tests/browser/wizardFixtures.ts";

const out = process.argv[2];
if (!out) throw new Error("usage: wizardShots.ts <folder>");
mkdirSync(out, { recursive: true });

type Lang = "ru" | "en";
const words: Record<string, Record<Lang, string>> = {
  add: { ru: "Добавить сервер", en: "Add server" },
  submit: { ru: "Подключиться", en: "Connect" },
  trust: { ru: "Доверять и продолжить", en: "Trust and continue" },
  trustChanged: { ru: "Сервер переустановлен, доверять новому ключу", en: "Server was reinstalled, trust the new key" },
  back: { ru: "Назад", en: "Back" },
  restore: { ru: "Вернуть доступ", en: "Restore access" },
  checkAgain: { ru: "Проверить снова", en: "Check again" },
  install: { ru: "Установить агента", en: "Install agent" },
  start: { ru: "Установить агента", en: "Install the agent" },
  retry: { ru: "Повторить установку", en: "Retry installation" },
};

const { origin, server } = await startAssetServer();
const browser = await launchChromium();
try {
  for (const theme of ["light", "dark"] as const)
    for (const lang of ["ru", "en"] as Lang[]) {
      const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, colorScheme: theme, reducedMotion: "reduce" });
      const page = await context.newPage();
      await withFakeNative(page, {
        answers: {
          ...journeyAnswers,
          ssh_probe_host: commandError("SSH_UNREACHABLE", "connection refused <b>127.77.0.1</b>"),
          ssh_run_preflight: { hold: true },
          server_recover_access: commandError("RECOVERY_FAILED", "пароль сервера не подошёл: SERVER_PASSWORD_WRONG"),
        },
        storage: { "qvr.language": lang },
      });
      const native = new Native(page);
      const tag = theme === "light" ? lang : `${lang}-dark`;
      const shot = (name: string) => page.screenshot({ path: join(out, `${tag}-${name}.png`), fullPage: true });
      const click = (word: string) => page.getByRole("button", { name: words[word]![lang], exact: true }).click();
      const step = (name: string) => page.waitForSelector(`[data-screen=wizard][data-step=${name}]`);

      await page.goto(`${origin}/index.html`);
      await step("welcome");
      await shot("1-welcome");
      await click("add");
      await step("connect");
      await click("submit");
      await shot("2-connect-validation");
      await page.fill("input[name=host]", "vps.example");
      await page.fill("input[name=password]", "secret");
      await click("submit");
      await page.waitForSelector("[data-error-code=SSH_UNREACHABLE]");
      await page.click(".vek-callout--danger details summary");
      await shot("2-connect-unreachable");

      const changed = { algorithm: "ecdsa-sha2-nistp256", fingerprint: hostKey.fingerprint };
      await native.answer("ssh_probe_host", { hostKey: changed, status: { kind: "changed", previous: "SHA256:Vq0p1Yx2r8ZkQm3NcT7bW5hD9sLfJ4gAeU6iO2yRtPw" } });
      await native.answer("ssh_connect", commandError("SSH_AUTH_FAILED"));
      await click("submit");
      await step("fingerprint");
      await click("trustChanged");
      await page.waitForSelector("[data-error-code=SSH_AUTH_FAILED]");
      await shot("3-fingerprint-changed-auth-failed");
      await click("back");
      await step("connect");
      await page.fill("input[name=password]", "secret");
      await native.answer("ssh_probe_host", journeyAnswers.ssh_probe_host);
      await native.answer("ssh_connect", "ssh-1");
      await click("submit");
      await step("fingerprint");
      await shot("3-fingerprint-new");

      await click("trust");
      await step("preflight");
      await shot("4-preflight-waiting");
      await native.release("ssh_run_preflight", report({ canInstall: false, existingAgent: "existingAgent.unfinished" }));
      await page.waitForSelector(".qv-pill");
      await page.fill("input[name=recoveryPassword]", "not-the-password");
      await click("restore");
      await page.waitForSelector("[data-error-code=RECOVERY_FAILED]");
      await shot("4-preflight-blocked-recovery");
      await native.answer("ssh_run_preflight", report());
      await click("checkAgain");
      await page.waitForSelector(".qv-pill");
      await shot("4-preflight-report");

      await click("install");
      await step("install");
      await page.fill("input[name=serverPassword]", "short");
      await page.fill("input[name=serverPasswordRepeat]", "shorter");
      await shot("5-install-password");
      await page.fill("input[name=serverPassword]", "a-long-server-password");
      await page.fill("input[name=serverPasswordRepeat]", "a-long-server-password");
      await click("start");
      const ids = ["upload", "systemUser", "config", "service"];
      await native.installEvents([
        ...ids.flatMap((stepId) => [{ kind: "stepStarted", stepId }, { kind: "log", line: `${stepId}: готово <script>x</script>` }, { kind: "stepFinished", stepId }]),
        { kind: "stepStarted", stepId: "health" },
        { kind: "log", line: "GET http://127.0.0.1:7447/api/v1/health" },
      ]);
      await page.waitForFunction(() => document.querySelector(".qv-install__percent")?.textContent === "67%");
      await shot("5-install-progress");
      await native.installEvents([{ kind: "stepFailed", stepId: "health", code: "INSTALL_HEALTH_CHECK_FAILED", message: "агент не ответил за 30 с" }]);
      await native.release("ssh_install_agent", commandError("INSTALL_HEALTH_CHECK_FAILED", "агент не ответил за 30 с"));
      await page.waitForSelector("[data-error-code=INSTALL_HEALTH_CHECK_FAILED]");
      await page.click(".qv-disclosure summary");
      await shot("5-install-failed");
      await click("retry");
      await finishInstall(native, [...passed(["upload", "systemUser", "config", "service", "health", "deviceKey"]), { kind: "completed" }]);
      await page.waitForSelector(".vek-callout--success");
      await shot("5-install-done");
      await context.close();
    }
} finally {
  await browser.close();
  server.stdin?.end();
  server.kill();
}
