// Test-only gallery of the brand library: every control in its states, the
// window frame, the notice stack and the tray panel, with hooks the browser
// tests drive. Never part of the program's asset table.
import "./gallery.css";
import i18next from "i18next";
import { Bell, Plus, RefreshCw, Server, Settings, Trash2 } from "lucide-react";
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { Button } from "../brand/controls/Button.tsx";
import { Callout } from "../brand/controls/Callout.tsx";
import { Dialog } from "../brand/controls/Dialog.tsx";
import { Field } from "../brand/controls/Field.tsx";
import { MenuButton } from "../brand/controls/MenuButton.tsx";
import { ProgressBar } from "../brand/controls/ProgressBar.tsx";
import { Row, RowList, SkeletonRows, StepRow } from "../brand/controls/RowList.tsx";
import { Segmented } from "../brand/controls/Segmented.tsx";
import { StateScreen } from "../brand/controls/StateScreen.tsx";
import { syncBodyAppearance } from "../brand/notifications/bodyAppearance.ts";
import { NoticeStack } from "../brand/notifications/NoticeStack.tsx";
import { NotificationStore } from "../brand/notifications/store.ts";
import { installShortcutGuard } from "../brand/shortcuts.ts";
import type { BrandLanguage } from "../brand/text/catalogue.ts";
import { createTooltipController } from "../brand/tooltip.ts";
import { trayPanelIcons } from "../brand/tray/lucideIcons.ts";
import { TrayPanel } from "../brand/tray/panel.ts";
import { buildTraySnapshot, type TraySnapshotInput } from "../brand/tray/snapshot.ts";
import { WindowFrame, type WindowControls } from "../brand/WindowFrame.tsx";

const params = new URLSearchParams(location.search);
const language: BrandLanguage = params.get("lang") === "en" ? "en" : "ru";
document.documentElement.lang = language;
void i18next.use(initReactI18next).init({ lng: language, fallbackLng: "ru", resources: {}, interpolation: { escapeValue: false } });

const log: Array<{ type: string; detail: unknown }> = [];
const windowCalls: string[] = [];
let maximized = false;
let failClose = false;
const resizeListeners = new Set<() => void>();
const controls: WindowControls = {
  startDragging: async () => void windowCalls.push("start_dragging"),
  toggleMaximize: async () => {
    windowCalls.push("toggle_maximize");
    maximized = !maximized;
    resizeListeners.forEach((l) => l());
  },
  minimize: async () => void windowCalls.push("minimize"),
  close: async () => void windowCalls.push("close"),
  isMaximized: async () => maximized,
  onResized: (l) => {
    resizeListeners.add(l);
    return () => resizeListeners.delete(l);
  },
};

const store = new NotificationStore();
let openAction: "ok" | "fail" = "ok";
const t = (ru: string, en: string) => (language === "ru" ? ru : en);

function Gallery() {
  const [busy, setBusy] = useState(false);
  const [segment, setSegment] = useState<"system" | "light" | "dark">("system");
  const [dialogOpen, setDialogOpen] = useState(false);
  const [password, setPassword] = useState("");
  const menuItems = [
    { id: "open", label: t("Открыть", "Open"), icon: <Server size={16} /> },
    { id: "update", label: t("Обновить агента", "Update the agent"), icon: <RefreshCw size={16} /> },
    { id: "options", label: t("Опции", "Options"), icon: <Settings size={16} /> },
    { id: "forget", label: t("Забыть сервер", "Forget the server"), icon: <Trash2 size={16} />, danger: true, onSelect: () => setDialogOpen(true) },
  ];
  return (
    <WindowFrame title="Quorvel" controls={controls} beforeClose={async () => { if (failClose) throw new Error("flush failed"); }} extra={<Button variant="ghost" size="sm" icon={<Bell size={16} />} aria-label={t("Уведомления", "Notifications")} />}>
      <main className="mx-auto grid max-w-5xl gap-6 p-6 text-ink">
        <section data-section="buttons" className="flex flex-wrap items-center gap-3 rounded-card border border-line bg-card p-5">
          <Button variant="primary">{t("Установить агента", "Install the agent")}</Button>
          <Button>{t("Назад", "Back")}</Button>
          <Button variant="ghost">{t("Подробности", "Details")}</Button>
          <Button variant="danger">{t("Забыть", "Forget")}</Button>
          <Button variant="toggle" aria-pressed="true">{t("Вкл.", "On")}</Button>
          <Button size="sm" icon={<Plus size={16} />}>{t("Добавить", "Add")}</Button>
          <Button size="lg" variant="primary">{t("Подключиться", "Connect")}</Button>
          <Button id="busy-button" variant="primary" busy={busy} onClick={() => setBusy(true)}>{t("Проверить", "Check")}</Button>
          <Button id="busy-stop" variant="secondary" onClick={() => setBusy(false)}>{t("Стоп", "Stop")}</Button>
          <Button id="icon-button" icon={<Settings size={18} />} aria-label={t("Настройки", "Settings")} />
        </section>

        <section data-section="callouts" id="callouts" className="grid gap-3">
          <Callout tone="info" title={t("Сервер готов", "The server is ready")}>{t("Агент отвечает.", "The agent answers.")}</Callout>
          <Callout tone="success" title={t("Установлено", "Installed")} dismissLabel={t("Закрыть", "Close")} onDismiss={() => log.push({ type: "callout-dismiss", detail: "success" })}>{t("Всё прошло хорошо.", "Everything went well.")}</Callout>
          <Callout tone="warning" title={t("Старая версия", "Old version")} dismissLabel={t("Закрыть", "Close")} onDismiss={() => log.push({ type: "callout-dismiss", detail: "warning" })}>{t("Обновите агента.", "Update the agent.")}</Callout>
          <Callout tone="danger" title={t("Нет связи", "No connection")} actions={<Button size="sm">{t("Повторить", "Try again")}</Button>}>{t("Сервер не отвечает.", "The server does not answer.")}</Callout>
        </section>

        <section data-section="fields" className="grid gap-4 rounded-card border border-line bg-card p-5 md:grid-cols-2">
          <Field label={t("Адрес сервера", "Server address")} hint={t("Например, 203.0.113.7", "For example 203.0.113.7")} defaultValue="vps.example" />
          <Field label={t("Порт", "Port")} error={t("Порт от 1 до 65535", "A port from 1 to 65535")} defaultValue="70000" />
          <Field id="password" label={t("Пароль", "Password")} revealable revealLabels={{ show: t("Показать пароль", "Show password"), hide: t("Скрыть пароль", "Hide password") }} value={password} onChange={(e) => setPassword(e.target.value)} />
          <div className="flex items-end">
            <Segmented label={t("Тема", "Theme")} value={segment} onChange={setSegment} options={[{ value: "system", label: t("Системная", "System") }, { value: "light", label: t("Светлая", "Light") }, { value: "dark", label: t("Тёмная", "Dark") }]} />
          </div>
        </section>

        <section data-section="rows" className="grid gap-4 md:grid-cols-2">
          <RowList label={t("Серверы", "Servers")}>
            <Row icon={<Server size={18} />} title="home-lab" sub="root · 1.4.2" onClick={() => log.push({ type: "row", detail: "home-lab" })} actions={<MenuButton label={t("Ещё: home-lab", "More: home-lab")} items={menuItems} />} />
            <Row icon={<Server size={18} />} title={"vps.example.with.a.very.long.name.that.does.not.fit.in.the.row.at.all"} sub="admin · 1.4.1" current onClick={() => undefined} actions={<MenuButton label={t("Ещё: vps", "More: vps")} items={menuItems} />} />
            <Row icon={<Server size={18} />} title="backup" sub="root · 1.3.0" busy onClick={() => undefined} actions={<MenuButton label={t("Ещё: backup", "More: backup")} items={menuItems} />} />
          </RowList>
          <RowList label={t("Проверки", "Checks")} readOnly>
            <StepRow status="pass" title={t("Система", "System")} statusText={t("пройдено", "passed")} />
            <StepRow status="warn" title={t("Память", "Memory")} statusText={t("предупреждение", "warning")} detail={t("Меньше 1 ГиБ свободно", "Less than 1 GiB free")} />
            <StepRow status="fail" title={t("Порт 443", "Port 443")} statusText={t("ошибка", "failed")} />
            <StepRow status="running" title={t("Диск", "Disk")} statusText={t("проверяется…", "checking…")} />
            <StepRow status="pending" title={t("Сеть", "Network")} statusText={t("ожидает", "pending")} />
            <SkeletonRows count={2} />
          </RowList>
        </section>

        <section data-section="progress" className="grid gap-3 rounded-card border border-line bg-card p-5">
          <ProgressBar value={0.4} label="p40" />
          <ProgressBar value={1.7} label="p170" tone="warning" />
          <ProgressBar value={Number.NaN} label="pnan" tone="danger" />
          <ProgressBar value={null} label="pnull" />
        </section>

        <section data-section="state" className="rounded-card border border-line bg-card">
          <StateScreen mood="happy" size="compact" title={t("Серверов пока нет", "No servers yet")} text={t("Добавьте первый сервер.", "Add your first server.")} actions={<Button variant="primary" id="open-dialog" onClick={() => setDialogOpen(true)}>{t("Открыть диалог", "Open the dialog")}</Button>} />
        </section>
      </main>
      <Dialog open={dialogOpen} onOpenChange={setDialogOpen} title={t("Забыть сервер?", "Forget the server?")} description={t("Ключ устройства на сервере останется.", "The device key stays on the server.")} closeLabel={t("Закрыть", "Close")} actions={<><Button onClick={() => setDialogOpen(false)}>{t("Отмена", "Cancel")}</Button><Button variant="danger" onClick={() => setDialogOpen(false)}>{t("Забыть", "Forget")}</Button></>} />
      <NoticeStack store={store} language={language} onOpen={async () => { await new Promise((r) => setTimeout(r, 300)); if (openAction === "fail") throw new Error("failed"); }} />
    </WindowFrame>
  );
}

function trayInput(lang: BrandLanguage): TraySnapshotInput {
  return {
    product: "Quorvel",
    lang,
    checkUpdates: true,
    confirmQuit: true,
    closeToTray: true,
    status: { text: lang === "ru" ? "2 сервера в сети" : "2 servers online", tone: "success" },
    actions: [
      { id: "dnd", kind: "check", label: lang === "ru" ? "Не беспокоить" : "Do not disturb", checked: false, button: true, icon: "power", closesPanel: true },
      { id: "add", label: lang === "ru" ? "Добавить" : "Add", button: "primary", icon: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2"><path d="M12 5v14M5 12h14"/><script>window.__pwned=1</script><rect onclick="window.__pwned=2" width="0" height="0" fill="url(#x)"/></svg>' },
      { id: "servers", kind: "submenu", label: lang === "ru" ? "Серверы" : "Servers", icon: "app-window", items: [{ id: "srv-home", label: "home-lab" }, { id: "srv-vps", kind: "check", label: "vps.example", checked: true }, { id: "srv-off", label: lang === "ru" ? "Выключен" : "Offline", enabled: false }] },
    ],
  };
}

syncBodyAppearance();
installShortcutGuard();
const tooltips = createTooltipController({ side: "bottom" });
const root = createRoot(document.getElementById("root")!);
flushSync(() => root.render(<I18nextProvider i18n={i18next}><Gallery /></I18nextProvider>));

const trayRoot = document.getElementById("tray-panel")!;
const panel = new TrayPanel(trayRoot, { icons: trayPanelIcons, product: "quorvel" });
for (const type of ["vek-tray-select", "vek-tray-close", "vek-tray-resize"])
  trayRoot.addEventListener(type, (e) => log.push({ type, detail: (e as CustomEvent).detail }));
document.addEventListener("vek-menu-select", (e) => log.push({ type: "vek-menu-select", detail: (e as CustomEvent).detail }));
panel.render(buildTraySnapshot(trayInput(language)));

Object.assign(window, {
  __gallery: {
    log,
    windowCalls,
    store,
    panel,
    tooltips,
    buildTraySnapshot,
    trayInput,
    setMaximized(on: boolean) {
      maximized = on;
      resizeListeners.forEach((l) => l());
    },
    setFailClose(on: boolean) {
      failClose = on;
    },
    setOpenAction(v: "ok" | "fail") {
      openAction = v;
    },
  },
});
