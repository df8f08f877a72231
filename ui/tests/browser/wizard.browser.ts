// The setup wizard of the main page in headless Chromium, over the real page
// API script with only the native side faked: every step, its calls and
// their arguments, validation, failures, stale answers and the keyboard.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import type { Page } from "playwright-core";
import { withFakeNative } from "./fakeNative.ts";
import { sharedBrowser, watchedPage } from "./harness.ts";
import { commandError, finishInstall, hostKey, journeyAnswers, Native, passed, profile, report } from "./wizardFixtures.ts";

const suite = sharedBrowser();

async function open(lang: "ru" | "en" = "ru", answers: Record<string, unknown> = {}) {
  const context = await suite.browser().newContext({ viewport: { width: 1100, height: 760 } });
  const { page, problems } = await watchedPage(context);
  await withFakeNative(page, { answers: { ...journeyAnswers, ...answers }, storage: { "qvr.language": lang } });
  await page.goto(`${suite.origin()}/index.html`);
  await page.waitForSelector("[data-screen=wizard]");
  return { page, native: new Native(page), problems, close: () => context.close() };
}

const step = (page: Page) => page.getAttribute("[data-screen=wizard]", "data-step");
const waitStep = (page: Page, name: string) => page.waitForSelector(`[data-screen=wizard][data-step=${name}]`);
const button = (page: Page, name: string | RegExp) => page.getByRole("button", { name, exact: typeof name === "string" });
const fieldErrors = (page: Page) => page.$$eval(".vek-field__error", (els) => els.map((e) => e.textContent));
const errorCode = (page: Page) => page.getAttribute(".vek-callout--danger [data-error-code]", "data-error-code");

async function toConnect(page: Page) {
  await button(page, /^(Добавить сервер|Add server)$/).click();
  await waitStep(page, "connect");
}

async function fillConnect(page: Page, values: Partial<Record<"host" | "port" | "user" | "password", string>>) {
  for (const [name, value] of Object.entries(values)) await page.fill(`input[name=${name}]`, value);
}

async function toFingerprint(page: Page) {
  await toConnect(page);
  await fillConnect(page, { host: " vps.example ", password: "root-password" });
  await button(page, "Подключиться").click();
  await waitStep(page, "fingerprint");
}

async function toPreflight(page: Page) {
  await toFingerprint(page);
  await button(page, "Доверять и продолжить").click();
  await waitStep(page, "preflight");
}

async function toInstall(page: Page, password = "server-password-1") {
  await toPreflight(page);
  await button(page, "Установить агента").click();
  await waitStep(page, "install");
  await page.fill("input[name=serverPassword]", password);
  await page.fill("input[name=serverPasswordRepeat]", password);
}

describe("setup wizard", { timeout: 240000 }, () => {
  test("a new server: probe, trust, sign in, checks, installation and opening, with the arguments each command gets", async () => {
    const { page, native, problems, close } = await open();
    await toConnect(page);
    assert.equal(await page.inputValue("input[name=port]"), "22");
    assert.equal(await page.inputValue("input[name=user]"), "root");
    await fillConnect(page, { host: "  vps.example  ", port: " 22 ", user: " root ", password: " secret " });
    await page.press("input[name=password]", "Enter");
    await waitStep(page, "fingerprint");
    const target = { host: "vps.example", port: 22, user: "root" };
    assert.deepEqual(await native.argsOf("ssh_probe_host"), [{ target }]);

    assert.equal(await page.textContent(".qv-fingerprint__value"), hostKey.fingerprint);
    assert.equal(await page.textContent(".qv-fingerprint__label"), "Отпечаток ключа сервера · ssh-ed25519");
    assert.match((await page.textContent(".vek-callout--info"))!, /ssh-keygen -lf \/etc\/ssh\/ssh_host_ed25519_key\.pub/);
    assert.equal(await page.$(".vek-callout--danger"), null, "no danger path for a new key");

    await button(page, "Доверять и продолжить").click();
    await waitStep(page, "preflight");
    assert.deepEqual(await native.argsOf("ssh_trust_host"), [{ target, hostKey }]);
    assert.deepEqual(await native.argsOf("ssh_connect"), [{ target, auth: { method: "password", password: " secret " } }]);

    await page.waitForSelector(".qv-pill");
    assert.deepEqual(await page.$$eval(".qv-pill", (els) => els.map((e) => e.textContent)), ["Пройдено: 9", "Предупреждений: 1"]);
    assert.deepEqual(await native.argsOf("ssh_run_preflight"), [{ sessionId: "ssh-1" }]);
    const details = await page.$$eval(".vek-row__subtext", (els) => els.map((e) => e.textContent));
    assert.ok(details.includes("Свободно 33,4 ГБ"), details.join(" | "));
    assert.ok(details.includes("Система на диске <b>/dev/sda1</b>."), "server text is shown as text");
    assert.equal(await page.$(".qv-recovery"), null, "no recovery without an agent");

    await button(page, "Установить агента").click();
    await waitStep(page, "install");
    const start = button(page, "Установить агента");
    await page.fill("input[name=serverPassword]", "a".repeat(11));
    assert.deepEqual(await fieldErrors(page), ["Пароль короче 12 символов"]);
    await page.fill("input[name=serverPasswordRepeat]", "a".repeat(11));
    assert.equal(await start.isDisabled(), true);
    await page.fill("input[name=serverPassword]", "b".repeat(12));
    assert.deepEqual(await fieldErrors(page), ["Пароли не совпадают"]);
    assert.equal(await start.isDisabled(), true, "twelve characters and a different repeat");
    await page.fill("input[name=serverPasswordRepeat]", "b".repeat(12));
    await start.click();
    const logged = ["upload", "systemUser"].flatMap((stepId) => [{ kind: "stepStarted", stepId }, { kind: "log", line: `${stepId}: <i>ok</i>` }, { kind: "stepFinished", stepId }]);
    await finishInstall(native, [...logged, ...passed(["config", "service", "health", "deviceKey"]), { kind: "completed" }]);
    await page.waitForSelector("text=Агент установлен");
    const [install] = await native.argsOf("ssh_install_agent");
    assert.deepEqual({ ...install, onEvent: typeof install!.onEvent.$channel }, {
      sessionId: "ssh-1",
      appearance: { style: "glass", brand: "toffee", theme: "system", motion: "system", language: "ru" },
      serverPassword: "b".repeat(12),
      onEvent: "number",
    });
    assert.equal(await page.$("input[name=serverPassword]"), null, "the password section is gone once started");
    assert.equal(await page.textContent(".qv-install__percent"), "100%");
    assert.equal(await page.getAttribute(".vek-progress", "aria-valuenow"), "100");
    await page.click(".qv-disclosure summary");
    assert.equal(await page.textContent(".qv-log"), "upload: <i>ok</i>\nsystemUser: <i>ok</i>");
    assert.equal(await page.$(".qv-log i"), null, "log lines are text");
    await native.waitFor("ssh_disconnect");
    assert.deepEqual(await native.argsOf("ssh_disconnect"), [{ sessionId: "ssh-1" }], "the session ends after the installation");

    await button(page, "Открыть настройку сервера").click();
    await native.waitFor("server_open");
    assert.deepEqual(await native.argsOf("server_open"), [{ serverId: "vps.example:22", appearance: install!.appearance }]);
    assert.equal(await step(page), "install");
    assert.deepEqual(problems, []);
    await close();
  });

  test("the connect form refuses each bad field with its text and sends nothing", async () => {
    const { page, native, close } = await open("ru", { ssh_probe_host: { hold: true } });
    await toConnect(page);
    const cases: Array<[Partial<Record<"host" | "port" | "user" | "password", string>>, string[]]> = [
      [{ host: "", port: "22", user: "root", password: "" }, ["Укажите IP-адрес или домен", "Введите пароль"]],
      [{ host: "vps .example", port: "65536", user: " ", password: "x" }, ["Укажите IP-адрес или домен", "Порт — число от 1 до 65535", "Укажите пользователя"]],
      [{ host: "vps.example", port: "0", user: "root" }, ["Порт — число от 1 до 65535"]],
      [{ port: "22.5" }, ["Порт — число от 1 до 65535"]],
      [{ port: "" }, ["Порт — число от 1 до 65535"]],
      [{ port: "22", password: "   " }, []],
    ];
    for (const [values, errors] of cases) {
      await fillConnect(page, values);
      await button(page, "Подключиться").click();
      assert.deepEqual(await fieldErrors(page), errors, JSON.stringify(values));
    }
    assert.equal((await native.argsOf("ssh_probe_host")).length, 1, "only the valid form was sent");
    assert.equal(await button(page, "Подключаемся…").isDisabled(), true);
    assert.equal(await button(page, "Назад").isDisabled(), true, "no way back while probing");
    await close();
  });

  test("the key method: a picked file, a passphrase that is null when empty, and the other method's fields kept", async () => {
    const { page, native, close } = await open("ru", { "plugin:dialog|open": "/home/me/.ssh/id_ed25519" });
    await toConnect(page);
    await fillConnect(page, { host: "vps.example", password: "typed" });
    await button(page, "SSH-ключ").click();
    await button(page, "Подключиться").click();
    assert.deepEqual(await fieldErrors(page), ["Укажите файл ключа"]);
    await button(page, "Выбрать").click();
    await page.waitForFunction(() => (document.querySelector("input[name=keyPath]") as HTMLInputElement).value !== "");
    assert.deepEqual(await native.argsOf("plugin:dialog|open"), [{ options: { multiple: false, directory: false } }]);
    await button(page, "Подключиться").click();
    await waitStep(page, "fingerprint");
    await button(page, "Доверять и продолжить").click();
    await waitStep(page, "preflight");
    assert.deepEqual((await native.argsOf("ssh_connect"))[0]!.auth, { method: "key", path: "/home/me/.ssh/id_ed25519", passphrase: null });
    // back to the form: the secrets are gone, the rest is kept
    await button(page, "Назад").click();
    await waitStep(page, "connect");
    await native.waitFor("ssh_disconnect");
    assert.deepEqual(await native.argsOf("ssh_disconnect"), [{ sessionId: "ssh-1" }]);
    assert.equal(await page.inputValue("input[name=keyPath]"), "/home/me/.ssh/id_ed25519");
    assert.equal(await page.inputValue("input[name=passphrase]"), "");
    await button(page, "Пароль").click();
    assert.equal(await page.inputValue("input[name=password]"), "");
    await close();
  });

  test("failures show their catalogue text with the code under the details", async () => {
    const { page, native, close } = await open("ru", { ssh_probe_host: commandError("SSH_TIMEOUT", "сервер не ответил вовремя") });
    await toConnect(page);
    await fillConnect(page, { host: "vps.example", password: "pw" });
    await button(page, "Подключиться").click();
    await page.waitForSelector(".vek-callout--danger");
    assert.equal(await errorCode(page), "SSH_TIMEOUT");
    assert.match((await page.textContent(".vek-callout--danger"))!, /Сервер не ответил вовремя\. Проверьте адрес/);
    assert.equal(await page.textContent(".vek-callout--danger details code"), "SSH_TIMEOUT: сервер не ответил вовремя");
    assert.equal(await button(page, "Подключиться").isEnabled(), true);

    // the shell's plain-text rejection becomes UNKNOWN with that text
    await native.answer("ssh_probe_host", journeyAnswers.ssh_probe_host);
    await native.answer("ssh_trust_host", { reject: "Command ssh_trust_host not allowed by ACL" });
    await button(page, "Подключиться").click();
    await waitStep(page, "fingerprint");
    await button(page, "Доверять и продолжить").click();
    await page.waitForSelector(".vek-callout--danger");
    assert.equal(await errorCode(page), "UNKNOWN");
    assert.equal(await page.textContent(".vek-callout--danger details code"), "UNKNOWN: Command ssh_trust_host not allowed by ACL");
    assert.deepEqual(await native.argsOf("ssh_connect"), []);
    assert.equal(await step(page), "fingerprint");
    await close();
  });

  test("a known key signs in at once; a changed one takes the danger path", async () => {
    const { page, native, close } = await open("ru", {
      ssh_probe_host: { hostKey, status: { kind: "known" } },
      ssh_connect: commandError("SSH_AUTH_FAILED"),
    });
    await toConnect(page);
    await fillConnect(page, { host: "vps.example", password: "wrong" });
    await button(page, "Подключиться").click();
    await page.waitForSelector(".vek-callout--danger [data-error-code=SSH_AUTH_FAILED]");
    assert.equal(await step(page), "fingerprint", "a failed sign-in stays on the fingerprint step");
    assert.deepEqual(await native.argsOf("ssh_trust_host"), []);
    assert.equal((await native.argsOf("ssh_connect")).length, 1);
    assert.equal(await page.$(".vek-callout--danger details"), null, "no details without a message");

    await button(page, "Назад").click();
    const changed = { algorithm: "ecdsa-sha2-nistp256", fingerprint: "SHA256:new" };
    await native.answer("ssh_probe_host", { hostKey: changed, status: { kind: "changed", previous: "SHA256:old" } });
    await native.answer("ssh_connect", "ssh-2");
    await fillConnect(page, { password: "right" });
    await button(page, "Подключиться").click();
    await waitStep(page, "fingerprint");
    const alert = page.locator(".vek-callout--danger[role=alert]");
    assert.match((await alert.textContent())!, /Ключ сервера изменился.*Прежний отпечаток: SHA256:old/s);
    assert.match((await page.textContent(".vek-callout--info"))!, /ssh_host_ecdsa_key\.pub/);
    const trust = button(page, "Сервер переустановлен, доверять новому ключу");
    assert.match((await trust.getAttribute("class"))!, /vek-btn--danger/);
    await trust.click();
    await waitStep(page, "preflight");
    assert.deepEqual((await native.argsOf("ssh_trust_host"))[0]!.hostKey, changed);
    await close();
  });

  test("a blocked report, the recovery panel and restored access", async () => {
    const { page, native, close } = await open("ru", {
      ssh_run_preflight: report({ canInstall: false, existingAgent: "existingAgent.unfinished" }),
      server_recover_access: commandError("RECOVERY_FAILED", "пароль сервера не подошёл: SERVER_PASSWORD_WRONG"),
    });
    await toPreflight(page);
    await page.waitForSelector(".qv-pill");
    assert.match((await page.textContent(".vek-callout--danger[role=alert]"))!, /Установка невозможна/);
    assert.equal(await button(page, "Установить агента").isDisabled(), true);
    const use = button(page, "Вернуть доступ");
    await page.fill("input[name=recoveryPassword]", "x".repeat(11));
    assert.equal(await use.isDisabled(), true);
    await page.fill("input[name=recoveryPassword]", "x".repeat(12));
    assert.equal(await use.isEnabled(), true);

    await use.click();
    await page.waitForSelector("[data-error-code=RECOVERY_FAILED]");
    assert.match((await page.textContent("[data-error-code=RECOVERY_FAILED]"))!, /^Что-то пошло не так/);
    assert.deepEqual(await native.argsOf("server_recover_access"), [{ sessionId: "ssh-1", password: "x".repeat(12) }]);

    await native.answer("server_recover_access", profile);
    await native.answer("servers_list", [profile]);
    await use.click();
    await waitStep(page, "welcome");
    await native.waitFor("ssh_disconnect");
    assert.deepEqual(await native.argsOf("ssh_disconnect"), [{ sessionId: "ssh-1" }]);
    await page.waitForSelector(".vek-row__title >> text=vps.example");
    await close();
  });

  test("a failed installation shows the step's error, keeps the newest log and retries with the same password", async () => {
    const { page, native, close } = await open();
    await toInstall(page);
    await button(page, "Установить агента").click();
    await native.installEvents([
      ...passed(["upload", "systemUser", "config", "service"]),
      { kind: "stepStarted", stepId: "health" },
      ...Array.from({ length: 250 }, (_, i) => ({ kind: "log", line: `line ${i + 1}` })),
    ]);
    await page.waitForFunction(() => document.querySelector(".qv-install__percent")?.textContent === "67%");
    assert.match((await page.textContent(".qv-install__count"))!, /^Шаг 5 из 6/);
    assert.equal(await button(page, "Назад к проверке").isDisabled(), true, "no way back while it runs");
    await native.installEvents([{ kind: "stepFailed", stepId: "health", code: "INSTALL_HEALTH_CHECK_FAILED", message: "агент молчит" }]);
    await native.release("ssh_install_agent", commandError("INSTALL_COMMAND_FAILED", "later"));
    await page.waitForSelector("[data-error-code=INSTALL_HEALTH_CHECK_FAILED]");
    const log = (await page.textContent(".qv-log"))!.split("\n");
    assert.deepEqual([log.length, log[0], log.at(-1)], [200, "line 51", "line 250"]);
    assert.equal(await button(page, "Назад к проверке").isEnabled(), true);

    await button(page, "Повторить установку").click();
    await finishInstall(native);
    await page.waitForSelector("text=Агент установлен");
    assert.deepEqual((await native.argsOf("ssh_install_agent")).map((a) => a.serverPassword), ["server-password-1", "server-password-1"]);
    await close();
  });

  test("an open that fails after the installation shows its error and offers the open again, not a new installation", async () => {
    const { page, native, close } = await open("ru", { server_open: commandError("SERVER_AGENT_SILENT", "агент не ответил") });
    await toInstall(page);
    await button(page, "Установить агента").click();
    await finishInstall(native);
    await page.waitForSelector("text=Агент установлен");
    // the "server ready" notice sits over the footer until it is dismissed
    await page.click(".vds-notice-close");
    await page.waitForSelector(".vds-notice", { state: "detached" });
    await button(page, "Открыть настройку сервера").click();
    await page.waitForSelector("[data-error-code=SERVER_AGENT_SILENT]");
    assert.equal(await button(page, "Повторить установку").count(), 0);
    await native.answer("server_open", { url: null });
    await button(page, "Открыть настройку сервера").click();
    await native.waitFor("server_open", 2);
    await page.waitForSelector("[data-error-code]", { state: "detached" });
    assert.equal((await native.argsOf("ssh_install_agent")).length, 1);
    await close();
  });

  test("leaving a step during a call shows nothing stale afterwards", async () => {
    const { page, native, close } = await open("ru", { ssh_run_preflight: { hold: true } });
    // the checks answer after the user went back to the form
    await toPreflight(page);
    await page.waitForSelector(".vek-row--skeleton");
    await button(page, "Назад").click();
    await waitStep(page, "connect");
    await native.release("ssh_run_preflight", report({ canInstall: false }));
    await page.waitForTimeout(200);
    assert.equal(await step(page), "connect");
    assert.equal(await page.$(".qv-pill"), null);

    // a probe still on its way when the tray opens the settings stores nothing
    await native.answer("ssh_probe_host", { hold: true });
    await fillConnect(page, { host: "other.example", password: "pw" });
    await button(page, "Подключиться").click();
    await native.emit("vek-tray-settings");
    await waitStep(page, "welcome");
    await native.release("ssh_probe_host", journeyAnswers.ssh_probe_host);
    await page.waitForTimeout(200);
    assert.equal(await step(page), "welcome");
    await toConnect(page);
    assert.equal(await page.inputValue("input[name=host]"), " vps.example ");

    // a sign-in that ends after the settings were opened is hung up
    await native.answer("ssh_probe_host", journeyAnswers.ssh_probe_host);
    await native.answer("ssh_connect", { hold: true });
    await fillConnect(page, { password: "pw" });
    await button(page, "Подключиться").click();
    await waitStep(page, "fingerprint");
    await button(page, "Доверять и продолжить").click();
    await native.emit("vek-tray-settings");
    await waitStep(page, "welcome");
    await native.release("ssh_connect", "ssh-late");
    await native.waitFor("ssh_disconnect", 2);
    assert.deepEqual((await native.argsOf("ssh_disconnect")).at(-1), { sessionId: "ssh-late" });
    assert.equal(await step(page), "welcome");
    await close();
  });

  test("every step works from the keyboard", async () => {
    const { page, native, close } = await open();
    const tabTo = async (accessible: string) => {
      for (let i = 0; i < 40; i++) {
        await page.keyboard.press("Tab");
        const name = await page.evaluate(() => (document.activeElement?.textContent ?? "").trim() || document.activeElement?.getAttribute("name"));
        if (name === accessible) return;
      }
      assert.fail(`${accessible} is not reachable with Tab`);
    };
    await tabTo("Добавить сервер");
    await page.keyboard.press("Enter");
    await waitStep(page, "connect");
    await tabTo("host");
    await page.keyboard.type("vps.example");
    await tabTo("password");
    await page.keyboard.type("pw");
    await page.keyboard.press("Enter");
    await waitStep(page, "fingerprint");
    await tabTo("Доверять и продолжить");
    await page.keyboard.press("Enter");
    await waitStep(page, "preflight");
    await page.waitForSelector(".qv-pill");
    await tabTo("Установить агента");
    await page.keyboard.press("Enter");
    await waitStep(page, "install");
    await tabTo("serverPassword");
    await page.keyboard.type("keyboard-password");
    await tabTo("serverPasswordRepeat");
    await page.keyboard.type("keyboard-password");
    await tabTo("Установить агента");
    await page.keyboard.press("Enter");
    await finishInstall(native);
    await page.waitForSelector("text=Агент установлен");
    await tabTo("Открыть настройку сервера");
    await page.keyboard.press("Enter");
    await native.waitFor("server_open");
    await close();
  });

  test("English texts on every step, and the language switch re-renders at once", async () => {
    const { page, problems, close } = await open("en");
    assert.equal(await page.textContent(".qv-step__title"), "Welcome to Quorvel");
    assert.equal(await page.textContent(".qv-wizard__counter"), "1 / 5 · App");
    await button(page, "Русский").click();
    assert.equal(await page.textContent(".qv-step__title"), "Добро пожаловать в Quorvel");
    assert.equal(await page.textContent(".qv-wizard__counter"), "1 / 5 · Приложение");
    assert.equal(await page.evaluate(() => localStorage.getItem("qvr.language")), "ru");
    await button(page, "English").click();
    await button(page, "Add server").click();
    await waitStep(page, "connect");
    assert.equal(await page.getAttribute(".qv-wizard__segments", "aria-label"), "Step 2 of 5");
    await button(page, "Connect").click();
    assert.deepEqual(await fieldErrors(page), ["Enter an IP address or domain", "Enter the password"]);
    await fillConnect(page, { host: "vps.example", password: "pw" });
    await button(page, "Connect").click();
    await waitStep(page, "fingerprint");
    assert.equal(await page.textContent(".qv-fingerprint__label"), "Server key fingerprint · ssh-ed25519");
    await button(page, "Trust and continue").click();
    await waitStep(page, "preflight");
    await page.waitForSelector(".qv-pill");
    const details = await page.$$eval(".vek-row__subtext", (els) => els.map((e) => e.textContent));
    assert.ok(details.includes("33.4 GB free"), details.join(" | "));
    await button(page, "Install agent").click();
    await waitStep(page, "install");
    assert.equal(await page.textContent(".vek-field__hint"), "At least 12 characters. Keep it in a password manager.");
    assert.deepEqual(problems, []);
    await close();
  });
});
