// The motion system: every animation of a control goes through an animator,
// which reads its timing from the element's custom properties and runs
// nothing at all when motion is reduced or the document is hidden.

export type MotionPhase = "enter" | "exit" | "fast";

interface Preset {
  axis: "x" | "y";
  distance: number;
  scale: number;
  phase: MotionPhase;
}

export const motionPresets = {
  enter: { axis: "y", distance: 8, scale: 1, phase: "enter" },
  exit: { axis: "y", distance: 6, scale: 1, phase: "exit" },
  replace: { axis: "y", distance: 0, scale: 1, phase: "enter" },
  expand: { axis: "y", distance: 0, scale: 0.98, phase: "enter" },
  dialog: { axis: "y", distance: 10, scale: 0.97, phase: "enter" },
  popover: { axis: "y", distance: 4, scale: 0.98, phase: "enter" },
  tooltip: { axis: "y", distance: 3, scale: 1, phase: "fast" },
  toast: { axis: "x", distance: 14, scale: 0.99, phase: "enter" },
  "drawer-right": { axis: "x", distance: 28, scale: 1, phase: "enter" },
  "drawer-left": { axis: "x", distance: -28, scale: 1, phase: "enter" },
  sheet: { axis: "y", distance: 24, scale: 1, phase: "enter" },
  "route-forward": { axis: "x", distance: 16, scale: 1, phase: "enter" },
  "route-back": { axis: "x", distance: -16, scale: 1, phase: "enter" },
  "list-add": { axis: "y", distance: 6, scale: 0.99, phase: "enter" },
  "list-remove": { axis: "x", distance: 8, scale: 0.98, phase: "exit" },
  "content-ready": { axis: "y", distance: 0, scale: 1, phase: "enter" },
  press: { axis: "y", distance: 0, scale: 0.98, phase: "fast" },
  release: { axis: "y", distance: 0, scale: 0.98, phase: "fast" },
  success: { axis: "y", distance: 0, scale: 0.96, phase: "enter" },
  "validation-error": { axis: "x", distance: 4, scale: 1, phase: "enter" },
  "notification-open": { axis: "y", distance: -8, scale: 1, phase: "enter" },
  attention: { axis: "y", distance: -2, scale: 1, phase: "fast" },
} as const satisfies Record<string, Preset>;

export type MotionPreset = keyof typeof motionPresets;

const move = (p: Preset, d: number) => `translate${p.axis.toUpperCase()}(${d}px)`;

export function presetKeyframes(name: MotionPreset): Keyframe[] {
  const p: Preset = motionPresets[name];
  const d = p.distance;
  switch (name) {
    case "press":
      return [{ transform: "scale(1)" }, { transform: "scale(.98)" }];
    case "release":
      return [{ transform: "scale(.98)" }, { transform: "scale(1)" }];
    case "replace":
      return [{ opacity: 0.35 }, { opacity: 1 }];
    case "content-ready":
      return [{ opacity: 0 }, { opacity: 0.68, offset: 0.42 }, { opacity: 1 }];
    case "expand":
      return [{ opacity: 0, transform: "scaleY(.87)" }, { opacity: 1, transform: "none" }];
    case "popover":
      return [{ opacity: 0, transform: `${move(p, -d)} scale(.98)` }, { opacity: 1, transform: "none" }];
    case "notification-open":
      return [{ opacity: 0, transform: `${move(p, d)} scaleY(.92)` }, { opacity: 1, transform: "none" }];
    case "attention":
      return [{ transform: "none" }, { transform: move(p, d), offset: 0.36 }, { transform: "none" }];
    case "success":
      return [{ opacity: 0.6, transform: "scale(.84)" }, { opacity: 1, transform: "scale(1.09)", offset: 0.62 }, { opacity: 1, transform: "scale(1)" }];
    case "validation-error":
      return [{ transform: "none" }, { transform: move(p, -d), offset: 0.23 }, { transform: move(p, 0.65 * d), offset: 0.55 }, { transform: "none" }];
  }
  const from: Keyframe = { opacity: 0, transform: `${move(p, d)} scale(${p.scale})` };
  const to: Keyframe = { opacity: 1, transform: "none" };
  return p.phase === "exit" ? [to, from] : [from, to];
}

// "240", "240ms" or ".24s", clamped to 0–2000 ms; 240 ms when missing or malformed.
export function parseDuration(text: string): number {
  const m = /^\s*(\d+(?:\.\d*)?|\.\d+)\s*(ms|s)?\s*$/.exec(text);
  if (!m) return 240;
  const ms = Number(m[1]) * (m[2] === "s" ? 1000 : 1);
  return Number.isFinite(ms) ? Math.min(2000, Math.max(0, ms)) : 240;
}

const reduceQuery = "(prefers-reduced-motion: reduce)";

export function motionReduced(el: Element): boolean {
  const own = el.closest("[data-motion]")?.getAttribute("data-motion");
  if (own === "reduced") return true;
  if (own === "full") return false;
  if (own !== "system") {
    const page = el.closest("[data-reduce-motion]")?.getAttribute("data-reduce-motion");
    if (page === "true") return true;
    if (page === "false") return false;
  }
  return typeof matchMedia === "function" && matchMedia(reduceQuery).matches;
}

export interface Animator {
  play(el: HTMLElement, preset: MotionPreset): Promise<void>;
  cancelAll(): void;
  destroy(): void;
}

export function createAnimator(): Animator {
  const running = new Map<HTMLElement, Animation>();
  const media = typeof matchMedia === "function" ? matchMedia(reduceQuery) : null;
  const onPreference = () => {
    for (const [el, a] of running) if (motionReduced(el)) a.cancel();
  };
  const onVisibility = () => {
    if (document.hidden) for (const a of running.values()) a.cancel();
  };
  media?.addEventListener("change", onPreference);
  document.addEventListener("visibilitychange", onVisibility);

  return {
    async play(el, preset) {
      const previous = running.get(el);
      if (document.hidden || motionReduced(el) || typeof el.animate !== "function") {
        previous?.cancel();
        return;
      }
      const phase = motionPresets[preset].phase;
      const style = getComputedStyle(el);
      const frames = presetKeyframes(preset);
      if (previous) {
        // continue from where the running animation has got to
        frames[0] = { ...frames[0], opacity: Number(style.opacity), transform: style.transform === "none" ? "none" : style.transform };
        previous.cancel();
      }
      const easing =
        style.getPropertyValue(`--vds-ease-${phase}`).trim() || style.getPropertyValue("--vds-ease").trim() || "ease-out";
      const animation = el.animate(frames, { duration: parseDuration(style.getPropertyValue(`--vds-${phase}`)), easing });
      running.set(el, animation);
      try {
        await animation.finished;
      } catch {
        // cancelled
      } finally {
        if (running.get(el) === animation) running.delete(el);
      }
    },
    cancelAll() {
      for (const a of running.values()) a.cancel();
    },
    destroy() {
      this.cancelAll();
      media?.removeEventListener("change", onPreference);
      document.removeEventListener("visibilitychange", onVisibility);
    },
  };
}
