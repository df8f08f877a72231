const versionShape = /^(\d+)\.(\d+)\.(\d+)(?:[-+].*)?$/s;

function numbers(version: string): [number, number, number] | null {
  const m = versionShape.exec(version.trim());
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

// True when the latest agent version is newer than the server's; versions
// that are not three dot-separated numbers (a suffix after "-" or "+" is
// ignored) never count as outdated.
export function isOutdated(agentVersion: string, latest: string): boolean {
  const have = numbers(agentVersion);
  const want = numbers(latest);
  if (!have || !want) return false;
  for (let i = 0; i < 3; i++) if (want[i] !== have[i]) return want[i]! > have[i]!;
  return false;
}

// The host part of a server id ("host:port:user").
export function hostOfServerId(id: string): string {
  const colon = id.indexOf(":");
  return colon < 0 ? id : id.slice(0, colon);
}
