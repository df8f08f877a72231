// The bell in the title bar, the popover panel with the notification history,
// and the stack of in-app cards. Notice texts come from outside and are only
// ever rendered as text.
import { Bell, CircleAlert, TriangleAlert, X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from "react";
import { createPortal } from "react-dom";
import { useTranslation } from "react-i18next";
import { createAnimator, type Animator } from "../../brand/motion.ts";
import type { Notice } from "../../brand/notifications/notice.ts";
import { NoticeStack } from "../../brand/notifications/NoticeStack.tsx";
import { useBrandText } from "../../brand/text/react.ts";
import { Switch } from "../app/Switch.tsx";
import "./centre.css";
import type { ReportedCode } from "./connection.ts";
import { noticeErrorEvent, noticeOpenEvent, type NoticeErrorDetail, type PageNotifications } from "./pageNotifications.ts";

export interface NotificationCentreProps {
  notifications: PageNotifications;
}

function Entry({ notice, current, language, busy, onRemove, onMarkRead }: {
  notice: Notice;
  current: boolean;
  language: string;
  busy: boolean;
  onRemove: () => void;
  onMarkRead: () => void;
}) {
  const { t } = useTranslation("common");
  const brand = useBrandText();
  const ref = useRef<HTMLLIElement>(null);
  useEffect(() => {
    if (current) ref.current?.scrollIntoView({ block: "nearest" });
  }, [current]);
  const failed = notice.kind === "error" || notice.status === "failed";
  const warned = !failed && (notice.kind === "warning" || notice.status === "interrupted");
  const repeat = notice.repeat && notice.repeat.count > 1 ? notice.repeat : null;
  const when = repeat ? new Intl.DateTimeFormat(language, { dateStyle: "short", timeStyle: "short" }).format(repeat.lastAt) : "";
  return (
    <li
      ref={ref}
      className="vek-history-entry"
      data-id={notice.id}
      data-unread={!notice.read || undefined}
      data-current={current || undefined}
      aria-current={current || undefined}
    >
      <div className="vek-history-entry__head">
        <span className="vek-history-entry__title">
          {!notice.read && <span className="vek-history-dot" aria-hidden="true" />}
          {failed && (
            <span className="vek-history-mark vek-history-mark--error">
              <span className="vek-sr-only">{`${brand("notifications.error")} · `}</span>
              <CircleAlert size={16} aria-hidden="true" />
            </span>
          )}
          {warned && (
            <span className="vek-history-mark vek-history-mark--warning">
              <span className="vek-sr-only">{`${brand("notifications.warning")} · `}</span>
              <TriangleAlert size={16} aria-hidden="true" />
            </span>
          )}
          <span>{notice.title}</span>
          {repeat && <span className="vek-history-repeat">{` ×${repeat.count} · ${when}`}</span>}
        </span>
        <button type="button" className="vek-history-remove" aria-label={t("notifications.remove", { title: notice.title })} title={t("notifications.remove", { title: notice.title })} onClick={onRemove}>
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      {notice.body && <p className="vek-history-entry__body">{notice.body}</p>}
      <div className="vek-history-entry__foot">
        <span className="vek-history-state">{t(notice.read ? "notifications.read" : "notifications.unread")}</span>
        {!notice.read && (
          <button type="button" className="vek-btn vek-btn--ghost vek-btn--sm" disabled={busy} onClick={onMarkRead}>
            {t("notifications.markRead")}
          </button>
        )}
      </div>
    </li>
  );
}

export function NotificationCentre({ notifications }: NotificationCentreProps) {
  const { t, i18n } = useTranslation("common");
  const brand = useBrandText();
  const language = i18n.language === "en" ? "en" : "ru";
  const store = notifications.store;
  const snapshot = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const available = useSyncExternalStore(notifications.subscribe, notifications.available);
  const [open, setOpen] = useState(false);
  const [current, setCurrent] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [shownError, setShownError] = useState<ReportedCode | null>(() => notifications.lastError());
  // the shown error held an end or a close of the window
  const [held, setHeld] = useState(false);
  const [place, setPlace] = useState<CSSProperties>({});
  const bell = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const errorLine = useRef<HTMLParagraphElement>(null);
  const animator = useRef<Animator | null>(null);
  useEffect(() => {
    animator.current = createAnimator();
    return () => {
      animator.current?.destroy();
      animator.current = null;
    };
  }, []);

  const unread = snapshot.history.filter((n) => !n.read).length;

  useEffect(() => {
    const onOpen = (e: Event) => {
      setCurrent((e as CustomEvent<string>).detail);
      setOpen(true);
    };
    const onError = (e: Event) => {
      setShownError(notifications.lastError());
      // a later failure does not make the program any less held
      if ((e as CustomEvent<NoticeErrorDetail | null>).detail?.held !== true) return;
      setHeld(true);
      setCurrent(null);
      setOpen(true);
    };
    addEventListener(noticeOpenEvent, onOpen);
    addEventListener(noticeErrorEvent, onError);
    return () => {
      removeEventListener(noticeOpenEvent, onOpen);
      removeEventListener(noticeErrorEvent, onError);
    };
  }, [notifications]);

  // Placed under the bell, its end edge near the window's.
  useLayoutEffect(() => {
    if (!open) return;
    const rect = bell.current?.getBoundingClientRect();
    setPlace(rect && rect.height > 0 ? { top: `calc(${rect.bottom}px + 0.4rem)` } : {});
    const el = panel.current;
    if (el) {
      el.focus({ preventScroll: true });
      void animator.current?.play(el, "notification-open");
    }
  }, [open]);

  // An already open panel scrolls back to the line that says why.
  useEffect(() => {
    if (open && held) errorLine.current?.scrollIntoView({ block: "nearest" });
  }, [open, held, shownError]);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: PointerEvent) => {
      const target = e.target as Node;
      if (panel.current?.contains(target) || bell.current?.contains(target)) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      setOpen(false);
      if (panel.current?.contains(document.activeElement)) bell.current?.focus();
    };
    document.addEventListener("pointerdown", onPress, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPress, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  const act = async (action: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await action();
      setShownError(null);
    } catch {
      setShownError("storageUnavailable");
    } finally {
      setHeld(false);
      setBusy(false);
    }
  };
  const changeThenFlush = (change: () => void) =>
    act(async () => {
      change();
      await notifications.flush();
    });

  const controlsOff = busy || !available;
  return (
    <>
      <button
        ref={bell}
        type="button"
        className="vek-window-button vek-history-bell"
        aria-label={t("notifications.title", { count: unread })}
        data-vek-tooltip=""
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <Bell size={16} aria-hidden="true" />
        {unread > 0 && <span className="vds-window-unread" aria-hidden="true" />}
      </button>
      {open && (
        <div ref={panel} className="vek-history-panel vek-scrollbars" role="dialog" aria-label={brand("notifications.history")} tabIndex={-1} style={place}>
          <h2 className="vek-history-heading">{brand("notifications.history")}</h2>
          <div className="vek-history-actions">
            <Switch label={t("notifications.dnd")} checked={snapshot.dnd} disabled={controlsOff} onChange={(on) => void act(() => notifications.setDnd(on))} />
            <button
              type="button"
              className="vek-btn vek-btn--secondary vek-btn--sm"
              disabled={controlsOff}
              onClick={() => void act(() => notifications.notify(t("notifications.testTitle"), t("notifications.testBody"), true))}
            >
              {t("notifications.test")}
            </button>
          </div>
          {shownError !== null && (
            <p ref={errorLine} className="vek-history-error" role="alert">
              {t(held && shownError === "deliveryUnavailable" ? "notifications.held" : "notifications.error")}
            </p>
          )}
          {snapshot.history.length === 0 ? (
            <p className="vek-history-empty">{t("notifications.empty")}</p>
          ) : (
            <ol className="vek-history-list">
              {snapshot.history.map((notice) => (
                <Entry
                  key={notice.id}
                  notice={notice}
                  current={notice.id === current}
                  language={language}
                  busy={busy}
                  onRemove={() => void changeThenFlush(() => store.removeFromHistory(notice.id))}
                  onMarkRead={() => void changeThenFlush(() => store.markRead(notice.id))}
                />
              ))}
            </ol>
          )}
        </div>
      )}
      {createPortal(
        <NoticeStack
          store={store}
          language={language}
          onOpen={async (notice) => {
            setCurrent(notice.id);
            setOpen(true);
          }}
        />,
        document.body,
      )}
    </>
  );
}
