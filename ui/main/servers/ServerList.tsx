// The installed servers: open one, update its agent, or forget it.
import { ArrowUp, Server, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../brand/controls/Button.tsx";
import { Callout } from "../../brand/controls/Callout.tsx";
import { Dialog } from "../../brand/controls/Dialog.tsx";
import { MenuButton, type MenuItem } from "../../brand/controls/MenuButton.tsx";
import { Row, RowList } from "../../brand/controls/RowList.tsx";
import { useBrandText } from "../../brand/text/react.ts";
import { useAppearanceArgument, usePage } from "../app/context.tsx";
import { ErrorCallout } from "../errors/ErrorCallout.tsx";
import { normaliseError } from "../errors/normalise.ts";
import type { ServerProfile, ShownError } from "../native/types.ts";
import { isOutdated } from "./outdated.ts";
import { useAlive } from "./useAlive.ts";

export function ServerList({ latestAgentVersion }: { latestAgentVersion: string }) {
  const { t } = useTranslation(["welcome", "common"]);
  const bt = useBrandText();
  const { serverSetupService: service } = usePage();
  const appearance = useAppearanceArgument();
  const alive = useAlive();
  const [servers, setServers] = useState<ServerProfile[]>([]);
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<ShownError | null>(null);
  const [confirming, setConfirming] = useState<ServerProfile | null>(null);
  const loads = useRef(0);

  const load = () => {
    const mine = ++loads.current;
    service.listServers().then(
      (list) => alive.current && mine === loads.current && setServers(list),
      (e) => alive.current && mine === loads.current && setError(normaliseError(e)),
    );
  };
  useEffect(load, [service]);

  // The busy marker names the row started last and is cleared when any ends.
  const rowOperation = async (id: string, work: () => Promise<void>) => {
    setBusy(id);
    try {
      await work();
    } catch (e) {
      if (alive.current) setError(normaliseError(e));
    } finally {
      if (alive.current) setBusy(null);
    }
  };
  const open = (server: ServerProfile) =>
    rowOperation(server.id, async () => {
      setError(null);
      const { url } = await service.openServer(server.id, appearance);
      if (url !== null) window.location.replace(url);
    });
  const update = (server: ServerProfile) =>
    rowOperation(server.id, async () => {
      setError(null);
      const updated = await service.updateAgent(server.id);
      if (alive.current) setServers((list) => list.map((s) => (s.id === updated.id ? updated : s)));
    });
  const forget = (server: ServerProfile) =>
    rowOperation(server.id, async () => {
      await service.forgetServer(server.id);
      if (!alive.current) return;
      setConfirming(null);
      load();
    });

  if (servers.length === 0) return null;
  const outdated = (s: ServerProfile) => isOutdated(s.agentVersion, latestAgentVersion);
  const host = (s: ServerProfile) => s.target.host;

  return (
    <section className="flex flex-col gap-3" aria-labelledby="servers-title" data-server-list="">
      <h2 id="servers-title" className="m-0 text-base font-bold">
        {t("servers.title")}
      </h2>
      {error && <ErrorCallout error={error} />}
      {servers.filter(outdated).map((s) => (
        <Callout
          key={`offer-${s.id}`}
          tone="info"
          title={t("servers.updateOffer", { host: host(s), version: latestAgentVersion })}
          actions={
            <Button variant="primary" size="sm" disabled={busy !== null} onClick={() => void update(s)}>
              {t("servers.update")}
            </Button>
          }
        />
      ))}
      <RowList label={t("servers.title")}>
        {servers.map((s) => {
          const rowBusy = busy === s.id;
          const items: MenuItem[] = [];
          if (outdated(s))
            items.push({
              id: "update",
              label: rowBusy ? t("servers.updating") : t("servers.update"),
              icon: <ArrowUp size={16} />,
              disabled: rowBusy,
              onSelect: () => void update(s),
            });
          items.push({ id: "forget", label: t("servers.forgetShort"), icon: <Trash2 size={16} />, danger: true, disabled: rowBusy, onSelect: () => setConfirming(s) });
          return (
            <Row
              key={s.id}
              icon={<Server size={18} />}
              title={host(s)}
              sub={
                outdated(s)
                  ? t("servers.outdated", { version: s.agentVersion, latest: latestAgentVersion })
                  : t("servers.details", { user: s.target.user, version: s.agentVersion })
              }
              now={rowBusy ? t("servers.opening") : undefined}
              busy={rowBusy}
              onClick={() => {
                if (!rowBusy) void open(s);
              }}
              actions={<MenuButton label={t("servers.more", { host: host(s) })} items={items} />}
            />
          );
        })}
      </RowList>
      <Dialog
        open={confirming !== null}
        onOpenChange={(o) => {
          if (!o) setConfirming(null);
        }}
        title={confirming ? t("servers.forgetTitle", { host: host(confirming) }) : ""}
        description={t("servers.forgetText")}
        closeLabel={bt("common.close")}
        actions={
          <>
            <Button onClick={() => setConfirming(null)}>{bt("common.cancel")}</Button>
            <Button
              variant="danger"
              icon={<Trash2 size={16} />}
              disabled={confirming !== null && busy === confirming.id}
              onClick={() => confirming && void forget(confirming)}
            >
              {t("servers.forgetConfirm")}
            </Button>
          </>
        }
      />
    </section>
  );
}
