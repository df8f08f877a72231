// The fingerprint step's decisions: whether the key is asked to be trusted,
// whether the danger path applies, and which host key file to compare with.
import type { HostProbe } from "../native/types.ts";

// A known key is already trusted: the wizard signs in without asking again.
export const needsTrust = (probe: HostProbe) => probe.status.kind !== "known";
export const keyChanged = (probe: HostProbe) => probe.status.kind === "changed";
export const previousFingerprint = (probe: HostProbe) => (probe.status.kind === "changed" ? probe.status.previous : null);

// The first type named in the algorithm picks the file; "ecdsa" is looked for
// before "dsa", so an ECDSA key never names the DSA file.
export function hostKeyFile(algorithm: string): string {
  const a = algorithm.toLowerCase();
  const type = ["ed25519", "rsa", "ecdsa", "dsa"].find((t) => a.includes(t));
  return type ? `ssh_host_${type}_key.pub` : "ssh_host_*_key.pub";
}

export const compareCommand = (algorithm: string) => `ssh-keygen -lf /etc/ssh/${hostKeyFile(algorithm)}`;
