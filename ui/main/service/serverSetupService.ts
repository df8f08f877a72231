// The main page's one way to the SSH, server and update commands.
import type {
  AppUpdateOffer,
  HostKey,
  HostProbe,
  InstallEvent,
  PreflightReport,
  ServerOpenResult,
  ServerProfile,
  SshAuth,
  SshTarget,
  StoredAppearance,
} from "../native/types.ts";

export interface ServerSetupService {
  readonly canPickFiles: boolean;
  probeHost(target: SshTarget): Promise<HostProbe>;
  trustHost(target: SshTarget, hostKey: HostKey): Promise<null>;
  connect(target: SshTarget, auth: SshAuth): Promise<string>;
  runPreflight(sessionId: string): Promise<PreflightReport>;
  installAgent(sessionId: string, appearance: StoredAppearance, serverPassword: string, onEvent: (event: InstallEvent) => void): Promise<ServerProfile>;
  recoverAccess(sessionId: string, password: string): Promise<ServerProfile>;
  listServers(): Promise<ServerProfile[]>;
  openServer(serverId: string, appearance: StoredAppearance): Promise<ServerOpenResult>;
  latestAgentVersion(): Promise<string | null>;
  activeServer(): Promise<string | null>;
  appUpdate(startup?: boolean): Promise<AppUpdateOffer | null>;
  dismissAppUpdate(): Promise<null>;
  installAppUpdate(requested: string): Promise<null>;
  leaveServer(): Promise<null>;
  // Registers at once; the returned function stops listening.
  onServerLeft(handler: () => void): () => void;
  closeServer(serverId: string): Promise<null>;
  forgetServer(serverId: string): Promise<null>;
  updateAgent(serverId: string): Promise<ServerProfile>;
  disconnect(sessionId: string): Promise<null>;
  pickKeyFile(): Promise<string | null>;
}
