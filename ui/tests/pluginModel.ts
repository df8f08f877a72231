// A model of the notification history plug-in as the main page meets it: the
// revision checked on every save and raised by one, the plug-in's own written
// form of each notice, deliver-once with do-not-disturb and the channel, the
// ids of the history at start counting as delivered, and refusals as short
// texts. Every call is logged, and the test can make a command fail.

const fields = ["id", "title", "body", "kind", "status", "channel", "progress", "duration", "cancellable", "actionable", "read"] as const;

// The plug-in writes `repeat` first and null for every absent optional field.
export function pluginForm(notice: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (notice.repeat) out.repeat = { ...(notice.repeat as object) };
  for (const key of fields) out[key] = notice[key] ?? null;
  return out;
}

export interface PluginDocument {
  version: number;
  dnd: boolean;
  history: Array<Record<string, unknown>>;
}

export class PluginModel {
  revision = 0;
  document: PluginDocument;
  delivered: Set<string>;
  desktop: string[] = [];
  log: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  failures = new Map<string, string>(); // command → refusal text
  listeners = new Map<string, Array<(payload: unknown) => void>>();
  armed = 0;
  exitConfirmed = 0;
  inFlight = 0;
  maxInFlight = 0;

  constructor(document: PluginDocument = { version: 1, dnd: false, history: [] }) {
    this.document = { ...document, history: document.history.map(pluginForm) };
    this.delivered = new Set(this.document.history.map((n) => n.id as string));
  }

  invoke = async (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.log.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    this.inFlight++;
    this.maxInFlight = Math.max(this.maxInFlight, this.inFlight);
    try {
      await new Promise((r) => setTimeout(r, 1));
      const refusal = this.failures.get(cmd.replace("plugin:vds-notifications|", ""));
      if (refusal !== undefined) throw refusal;
      return this.#answer(cmd, args);
    } finally {
      this.inFlight--;
    }
  };

  listen = async (name: string, handler: (payload: unknown) => void): Promise<() => void> => {
    const list = this.listeners.get(name) ?? [];
    list.push(handler);
    this.listeners.set(name, list);
    return () => this.listeners.set(name, (this.listeners.get(name) ?? []).filter((h) => h !== handler));
  };

  emit(name: string, payload: unknown = null): void {
    for (const handler of this.listeners.get(name) ?? []) handler(payload);
  }

  calls(name: string) {
    return this.log.filter((c) => c.cmd.endsWith(name)).map((c) => c.args);
  }

  #answer(cmd: string, args: Record<string, unknown>): unknown {
    switch (cmd) {
      case "plugin:vds-notifications|load":
        return { revision: this.revision, document: structuredClone(this.document) };
      case "plugin:vds-notifications|save": {
        if (args.revision !== this.revision) throw "staleHistory";
        const doc = args.document as PluginDocument;
        if (doc.version !== 1 || !Array.isArray(doc.history) || new Set(doc.history.map((n) => n.id)).size !== doc.history.length)
          throw "invalidHistory";
        this.document = { version: 1, dnd: doc.dnd, history: doc.history.map(pluginForm) };
        const ids = new Set(this.document.history.map((n) => n.id as string));
        for (const id of this.delivered) if (!ids.has(id)) this.delivered.delete(id);
        this.revision++;
        return { revision: this.revision, document: structuredClone(this.document) };
      }
      case "plugin:vds-notifications|deliver": {
        const id = args.id as string;
        const notice = this.document.history.find((n) => n.id === id);
        if (!notice) throw "unknownNotice";
        if (this.document.dnd || notice.channel !== "external" || this.delivered.has(id)) return "suppressed";
        this.desktop.push(id);
        this.delivered.add(id);
        return "submitted";
      }
      case "notifications_exit_arm":
        this.armed++;
        return null;
      case "notifications_exit_ready":
        this.exitConfirmed++;
        return null;
      case "notifications_exit_held":
        return null;
    }
    throw `Command ${cmd} not found`;
  }
}
