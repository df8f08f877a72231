import { Copy, Minus, Square, X } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode, type MouseEvent as ReactMouseEvent } from "react";
import { renderMark } from "./logo/mark.ts";
import { useBrandText } from "./text/react.ts";

// The window operations of the current window, as the page's client module
// provides them inside the shell.
export interface WindowControls {
  startDragging(): Promise<unknown>;
  toggleMaximize(): Promise<unknown>;
  minimize(): Promise<unknown>;
  close(): Promise<unknown>;
  isMaximized(): Promise<boolean>;
  onResized(listener: () => void): () => void;
}

export interface WindowFrameProps {
  title: string;
  controls: WindowControls | null;
  // runs before closing; a failure keeps the window open
  beforeClose?: () => Promise<unknown>;
  extra?: ReactNode;
  children?: ReactNode;
}

const dragThreshold = 3;

// Only the content under the title bar scrolls, so its position outlives what
// it shows: a page that shows something new brings it back to the top.
const ContentToTop = createContext<() => void>(() => undefined);
export const useContentToTop = () => useContext(ContentToTop);

const logFailure = (error: unknown) => console.error("команда окна не выполнилась", error);
const onLinux = () => navigator.userAgent.includes("Linux");

function Mark() {
  const ref = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    ref.current?.replaceChildren(renderMark("quorvel", { variant: "small", size: 16 }));
  }, []);
  return <span ref={ref} className="vek-titlebar__mark" aria-hidden="true" />;
}

export function WindowFrame({ title, controls, beforeClose, extra, children }: WindowFrameProps) {
  const t = useBrandText();
  const [maximized, setMaximized] = useState(false);
  const press = useRef<{ x: number; y: number } | null>(null);
  const content = useRef<HTMLDivElement>(null);
  const toTop = useCallback(() => {
    content.current?.scrollTo({ top: 0, left: 0, behavior: "instant" });
  }, []);
  const manualDrag = controls !== null && onLinux();

  useEffect(() => {
    if (!controls) return;
    const read = () =>
      controls.isMaximized().then(
        (m) => setMaximized(m),
        () => undefined,
      );
    void read();
    return controls.onResized(() => void read());
  }, [controls]);

  const run = (op: () => Promise<unknown>) => void op().catch(logFailure);
  const isDragPart = (target: EventTarget) =>
    target instanceof Element && (target.classList.contains("vek-titlebar") || !!target.closest(".vek-titlebar__brand, .vek-titlebar__spacer"));

  const onPointerDown = (e: ReactPointerEvent) => {
    if (!manualDrag || e.button !== 0 || !isDragPart(e.target)) return;
    press.current = { x: e.screenX, y: e.screenY };
  };
  const onPointerMove = (e: ReactPointerEvent) => {
    if (!press.current || e.buttons !== 1) return;
    if (Math.hypot(e.screenX - press.current.x, e.screenY - press.current.y) < dragThreshold) return;
    press.current = null;
    run(() => controls!.startDragging());
  };
  const onDoubleClick = (e: ReactMouseEvent) => {
    if (!controls || e.button !== 0 || !isDragPart(e.target)) return;
    run(() => controls.toggleMaximize());
  };
  const close = () => {
    if (!controls) return;
    run(async () => {
      await beforeClose?.();
      await controls.close();
    });
  };

  return (
    <div className="vek-window">
      <header
        className="vek-titlebar"
        data-drag-region={controls && !manualDrag ? "deep" : undefined}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={() => (press.current = null)}
        onDoubleClick={onDoubleClick}
      >
        <div className="vek-titlebar__brand">
          <Mark />
          <span className="vek-titlebar__title">{title}</span>
        </div>
        <div className="vek-titlebar__spacer" />
        {extra}
        {controls && (
          <div className="vek-titlebar__buttons">
            <button type="button" className="vek-window-button" aria-label={t("window.minimize")} data-vek-tooltip="" onClick={() => run(() => controls.minimize())}>
              <Minus size={16} aria-hidden="true" />
            </button>
            <button
              type="button"
              className="vek-window-button"
              aria-label={t(maximized ? "window.restore" : "window.maximize")}
              data-vek-tooltip=""
              data-maximized={maximized || undefined}
              onClick={() => run(() => controls.toggleMaximize())}
            >
              {maximized ? <Copy size={14} aria-hidden="true" /> : <Square size={14} aria-hidden="true" />}
            </button>
            <button type="button" className="vek-window-button vek-window-button--close" aria-label={t("window.close")} data-vek-tooltip="" onClick={close}>
              <X size={16} aria-hidden="true" />
            </button>
          </div>
        )}
      </header>
      <div ref={content} className="vek-window__content">
        <ContentToTop.Provider value={toTop}>{children}</ContentToTop.Provider>
      </div>
    </div>
  );
}
