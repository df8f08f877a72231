// The one way from the pages to native code: the page API that the shell
// injects as window.__QUORVEL__. Nothing else touches that object.

export interface NativeChannel {
  onmessage: (message: unknown) => void;
}

interface PageApi {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => NativeChannel;
  event: {
    listen(name: string, handler: (event: { event: string; id: number; payload: unknown }) => void): Promise<() => Promise<void>>;
  };
  window: {
    label: string;
    show(): Promise<unknown>;
    close(): Promise<unknown>;
    minimize(): Promise<unknown>;
    toggleMaximize(): Promise<unknown>;
    isMaximized(): Promise<boolean>;
    startDragging(): Promise<unknown>;
  };
}

export interface NativeClient {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  // A per-call channel: pass the returned value as the argument.
  channel(onmessage: (message: unknown) => void): NativeChannel;
  listen(name: string, handler: (payload: unknown) => void): Promise<() => void>;
  readonly window: PageApi["window"];
}

function pageApi(): PageApi | undefined {
  return (globalThis as { __QUORVEL__?: PageApi }).__QUORVEL__;
}

export function inShell(): boolean {
  return pageApi() !== undefined;
}

// The client over the injected page API, or null outside the shell.
export function nativeClient(): NativeClient | null {
  const api = pageApi();
  if (!api) return null;
  return {
    invoke: <T>(cmd: string, args: Record<string, unknown> = {}) => api.invoke(cmd, args) as Promise<T>,
    channel: (onmessage) => new api.Channel(onmessage),
    listen: async (name, handler) => {
      const unlisten = await api.event.listen(name, (e) => handler(e.payload));
      return () => void unlisten().catch(() => undefined);
    },
    window: api.window,
  };
}
