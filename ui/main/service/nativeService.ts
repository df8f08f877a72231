// The server setup service over the native commands: each operation is its
// command with camelCase arguments; every rejection but pickKeyFile's is
// normalised to {code, message}.
import { normaliseError } from "../errors/normalise.ts";
import type { NativeClient } from "../native/client.ts";
import type { InstallEvent } from "../native/types.ts";
import { orderedDelivery } from "./orderedChannel.ts";
import type { ServerSetupService } from "./serverSetupService.ts";

export function createNativeService(client: NativeClient): ServerSetupService {
  const call = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    try {
      return await client.invoke<T>(cmd, args);
    } catch (failure) {
      throw normaliseError(failure);
    }
  };
  return {
    canPickFiles: true,
    probeHost: (target) => call("ssh_probe_host", { target }),
    trustHost: (target, hostKey) => call("ssh_trust_host", { target, hostKey }),
    connect: (target, auth) => call("ssh_connect", { target, auth }),
    runPreflight: (sessionId) => call("ssh_run_preflight", { sessionId }),
    installAgent: (sessionId, appearance, serverPassword, onEvent) =>
      call("ssh_install_agent", { sessionId, appearance, serverPassword, onEvent: client.channel(orderedDelivery<InstallEvent>(onEvent)) }),
    recoverAccess: (sessionId, password) => call("server_recover_access", { sessionId, password }),
    listServers: () => call("servers_list"),
    openServer: (serverId, appearance) => call("server_open", { serverId, appearance }),
    latestAgentVersion: () => call("agent_latest_version"),
    activeServer: () => call("server_active"),
    appUpdate: (startup = false) => call("app_update_check", { startup }),
    dismissAppUpdate: () => call("app_update_later"),
    installAppUpdate: (requested) => call("app_update_install", { requested }),
    leaveServer: () => call("server_leave"),
    onServerLeft: (handler) => {
      let stop: (() => void) | null = null;
      let stopped = false;
      void client.listen("server-left", () => handler()).then(
        (unlisten) => (stopped ? unlisten() : (stop = unlisten)),
        (error) => console.error("server-left не слушается", error),
      );
      return () => {
        stopped = true;
        stop?.();
      };
    },
    closeServer: (serverId) => call("server_close", { serverId }),
    forgetServer: (serverId) => call("server_forget", { serverId }),
    updateAgent: (serverId) => call("server_update_agent", { serverId }),
    disconnect: (sessionId) => call("ssh_disconnect", { sessionId }),
    pickKeyFile: async () => {
      const chosen = await client.invoke("plugin:dialog|open", { options: { multiple: false, directory: false } });
      return typeof chosen === "string" ? chosen : null;
    },
  };
}
