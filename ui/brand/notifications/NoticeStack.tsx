import { X } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type CSSProperties } from "react";
import { Button } from "../controls/Button.tsx";
import { progressValue } from "../controls/ProgressBar.tsx";
import { motionReduced } from "../motion.ts";
import type { BrandLanguage } from "../text/catalogue.ts";
import { brandText } from "../text/lookup.ts";
import type { Notice } from "./notice.ts";
import type { NotificationStore } from "./store.ts";

export interface NoticeStackProps {
  store: NotificationStore;
  language: BrandLanguage;
  onOpen?: (notice: Notice) => Promise<unknown>;
  onDismiss?: (notice: Notice) => void;
  pauseWhenHidden?: boolean;
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

function RepeatBadge({ count, lastAt }: { count: number; lastAt: number }) {
  const at = new Date(lastAt);
  return (
    <span className="vds-notice-repeat">
      {`×${count} · `}
      <time dateTime={at.toISOString()}>{`${twoDigits(at.getHours())}:${twoDigits(at.getMinutes())}`}</time>
    </span>
  );
}

function OperationProgress({ notice }: { notice: Notice }) {
  const ref = useRef<HTMLDivElement>(null);
  const [onScreen, setOnScreen] = useState(true);
  useEffect(() => {
    const el = ref.current;
    if (!el || notice.progress !== null) return;
    const observer = new IntersectionObserver(([entry]) => setOnScreen(!!entry?.isIntersecting));
    observer.observe(el);
    return () => observer.disconnect();
  }, [notice.progress]);
  if (notice.progress === null)
    return (
      <div ref={ref} className="vds-progress vds-progress--indeterminate" role="progressbar" aria-label={notice.title} data-motion-inactive={!onScreen || undefined}>
        <span className="vds-progress__bar" />
      </div>
    );
  const p = progressValue(notice.progress / 100);
  return (
    <div className="vds-progress" role="progressbar" aria-label={notice.title} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(p * 100)}>
      <span className="vds-progress__bar" style={{ "--p": p } as CSSProperties} />
    </div>
  );
}

function Countdown({ store, id }: { store: NotificationStore; id: string }) {
  const snapshot = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const countdown = store.isDestroyed() ? null : store.getCountdown(id);
  const ref = useRef<HTMLSpanElement>(null);
  const duration = countdown?.duration ?? 0;
  const running = countdown?.running ?? false;
  useLayoutEffect(() => {
    const bar = ref.current;
    const c = store.isDestroyed() ? null : store.getCountdown(id);
    if (!bar || !c) return;
    const from = c.duration > 0 ? c.remaining / c.duration : 0;
    bar.getAnimations().forEach((a) => a.cancel());
    bar.style.setProperty("transform", `scaleX(${from})`);
    // with reduced motion the bar stands at the share left, set again on every change
    if (c.running && c.remaining > 0 && !motionReduced(bar)) bar.animate([{ transform: `scaleX(${from})` }, { transform: "scaleX(0)" }], { duration: c.remaining, easing: "linear", fill: "forwards" });
  }, [store, id, duration, running, snapshot]);
  if (!countdown) return null;
  return (
    <div className="vds-notice-countdown" aria-hidden="true">
      <span ref={ref} className="vds-notice-countdown__bar" />
    </div>
  );
}

interface CardProps extends NoticeStackProps {
  notice: Notice;
  onCloseFocus: (card: HTMLElement) => void;
}

function NoticeCard({ notice, store, language, onOpen, onDismiss, onCloseFocus }: CardProps) {
  const t = (key: Parameters<typeof brandText>[1]) => brandText(language, key);
  const ref = useRef<HTMLDivElement>(null);
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const id = notice.id;

  useEffect(
    () => () => {
      if (store.isDestroyed()) return;
      store.pause(id, "hover", false);
      store.pause(id, "focus", false);
    },
    [store, id],
  );

  const open = async () => {
    if (busy || !onOpen) return;
    setBusy(true);
    store.pause(id, "action", true);
    setFailed(false);
    try {
      await onOpen(notice);
      if (!store.isDestroyed()) {
        store.markRead(id);
        store.dismiss(id);
      }
    } catch {
      setFailed(true);
    } finally {
      if (!store.isDestroyed()) store.pause(id, "action", false);
      setBusy(false);
    }
  };

  const dismiss = () => {
    const card = ref.current!;
    const hadFocus = (document.activeElement as Element | null)?.classList.contains("vds-notice-close") ?? false;
    store.dismiss(id);
    if (hadFocus) onCloseFocus(card);
    onDismiss?.(notice);
  };

  return (
    <div
      ref={ref}
      className="vds-floating vds-notice"
      data-kind={notice.kind}
      data-id={id}
      onPointerEnter={(e) => e.pointerType !== "touch" && store.pause(id, "hover", true)}
      onPointerLeave={(e) => e.pointerType !== "touch" && !store.isDestroyed() && store.pause(id, "hover", false)}
      onFocus={() => store.pause(id, "focus", true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null) && !store.isDestroyed()) store.pause(id, "focus", false);
      }}
    >
      <button type="button" className="vds-window-control vds-notice-close" aria-label={t("notifications.dismiss")} title={t("notifications.dismiss")} disabled={busy} onClick={dismiss}>
        <X size={14} aria-hidden="true" />
      </button>
      <div className="vds-notice-text" role={notice.kind === "error" ? "alert" : "status"}>
        <h3 className="vds-notice-title">{notice.title}</h3>
        {notice.repeat && notice.repeat.count >= 2 && <RepeatBadge count={notice.repeat.count} lastAt={notice.repeat.lastAt} />}
        {notice.body && <p className="vds-notice-body">{notice.body}</p>}
      </div>
      {notice.kind === "operation" && <OperationProgress notice={notice} />}
      {onOpen && notice.actionable && (
        <div className="vds-notice-actions">
          <Button variant="secondary" size="sm" busy={busy} onClick={open}>
            {t("notifications.open")}
          </Button>
        </div>
      )}
      {failed && (
        <p className="vds-notice-error" role="alert">
          {t("notifications.actionFailed")}
        </p>
      )}
      <Countdown store={store} id={id} />
    </div>
  );
}

export function NoticeStack(props: NoticeStackProps) {
  const { store, language, pauseWhenHidden = true } = props;
  const snapshot = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const ref = useRef<HTMLElement>(null);
  const returnTo = useRef<HTMLElement | null>(null);

  useEffect(() => {
    if (!pauseWhenHidden) return;
    const apply = () => {
      if (!store.isDestroyed()) store.pause(null, "document-hidden", document.hidden);
    };
    apply();
    document.addEventListener("visibilitychange", apply);
    return () => {
      document.removeEventListener("visibilitychange", apply);
      if (!store.isDestroyed()) store.pause(null, "document-hidden", false);
    };
  }, [store, pauseWhenHidden]);

  const onCloseFocus = (card: HTMLElement) => {
    const cards = Array.from(ref.current?.querySelectorAll<HTMLElement>(".vds-notice") ?? []);
    const at = cards.indexOf(card);
    const close = (el: HTMLElement | undefined) => el?.querySelector<HTMLElement>(".vds-notice-close") ?? null;
    const target = close(cards[at + 1]) ?? close(cards[at - 1]) ?? returnTo.current;
    target?.focus({ preventScroll: true });
  };

  return (
    <section
      ref={ref}
      className="vds-notices"
      aria-label={brandText(language, "notifications.history")}
      onFocus={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null) && e.relatedTarget instanceof HTMLElement) returnTo.current = e.relatedTarget;
      }}
    >
      {snapshot.visible.map((notice) => (
        <NoticeCard key={notice.id} {...props} notice={notice} onCloseFocus={onCloseFocus} />
      ))}
    </section>
  );
}
