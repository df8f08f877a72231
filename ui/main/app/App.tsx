// The top-level page component: the start-up sequence, the choice of screen,
// the tray's requests and the update dock.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { useContentToTop } from "../../brand/WindowFrame.tsx";
import { normaliseError } from "../errors/normalise.ts";
import type { AppUpdateOffer } from "../native/types.ts";
import { hostOfServerId } from "../servers/outdated.ts";
import { ServerListScreen } from "../servers/ServerListScreen.tsx";
import { ServerOpeningScreen } from "../servers/ServerOpeningScreen.tsx";
import { UpdateCheckScreen, type UpdateCheck } from "../servers/UpdateCheckScreen.tsx";
import { UpdateDock } from "../servers/UpdateDock.tsx";
import type { WizardStep } from "../wizard/types.ts";
import { Wizard } from "../wizard/Wizard.tsx";
import { notify } from "../notifications/startup.ts";
import { appearanceArgument, PageContext, useLanguage, type PageProps } from "./context.tsx";
import { pageHidden } from "./pageHidden.ts";

// How long the opening screen waits for the server's window to take this
// one's place before it gives way all the same.
const serverWindowWait = 15_000;

export interface AppProps extends PageProps {
  // after the commit that first shows something: a screen or the update dock
  onFirstShown?: () => void;
}

export function App({ onFirstShown, ...props }: AppProps) {
  return (
    <PageContext.Provider value={props}>
      <Screens {...props} onFirstShown={onFirstShown} />
    </PageContext.Provider>
  );
}

function Screens({ serverSetupService: service, appearanceStore, language, onFirstShown }: AppProps) {
  const { i18n } = useTranslation();
  const [step, setStep] = useState<WizardStep>({ step: "welcome" });
  const [latestAgentVersion, setLatestAgentVersion] = useState("");
  const [listAfterLeave, setListAfterLeave] = useState(false);
  const [openingHost, setOpeningHost] = useState<string | null>(null);
  const [updateCheck, setUpdateCheck] = useState<UpdateCheck | null>(null);
  const [offer, setOffer] = useState<AppUpdateOffer | null>(null);
  // No screen until the start decides whether the last server reopens: the
  // welcome step would otherwise flash before the opening screen.
  const [deciding, setDeciding] = useState(true);

  // Automatic reopening is allowed until the user acts (one way only).
  const reopenAllowed = useRef(true);
  // With reopening off, the screen no longer waits for the start's decision.
  const stopReopening = useCallback(() => {
    reopenAllowed.current = false;
    setDeciding(false);
  }, []);
  const startupCheckPending = useRef(true);
  const checkRequests = useRef(0);
  const dockOpen = useRef(false);
  dockOpen.current = offer !== null;

  const currentLanguage = useLanguage();
  // with the commit, so the root never names another language than the texts
  useLayoutEffect(() => {
    if (i18n.language !== currentLanguage) void i18n.changeLanguage(currentLanguage);
    document.documentElement.lang = currentLanguage;
  }, [i18n, currentLanguage]);

  const appearanceNow = useCallback(() => appearanceArgument(appearanceStore.get(), language.get()), [appearanceStore, language]);

  const tryReopen = useCallback(async () => {
    if (!reopenAllowed.current) return setDeciding(false);
    const id = await service.activeServer().catch(() => null);
    if (!reopenAllowed.current || id === null) return setDeciding(false);
    setOpeningHost(hostOfServerId(id));
    stopReopening();
    try {
      const { url } = await service.openServer(id, appearanceNow());
      if (url !== null) return window.location.replace(url);
      // The native side shows the server's window and hides this one once the
      // agent's page has loaded: the usual screen comes back out of sight.
      await pageHidden(serverWindowWait);
    } catch {
      // the failure is not shown: the user is on the usual screen
    }
    setOpeningHost(null);
  }, [service, appearanceNow, stopReopening]);

  // Start-up sequence, once after the first render.
  useEffect(() => {
    service.latestAgentVersion().then(
      (v) => v && setLatestAgentVersion(v),
      () => undefined,
    );
    const url = new URL(window.location.href);
    if (url.searchParams.get("leave") === "1") {
      stopReopening();
      void service.leaveServer().catch(() => undefined);
      window.history.replaceState(window.history.state, "", url.pathname);
    }
    void service
      .appUpdate(true)
      .catch(() => null)
      .then((found) => {
        if (!startupCheckPending.current) return;
        if (found) return setOffer(found);
        startupCheckPending.current = false;
        void tryReopen();
      });
  }, []);

  useEffect(() => service.onServerLeft(() => setListAfterLeave(true)), [service]);

  const checkForUpdates = useCallback(() => {
    if (dockOpen.current) return;
    const mine = ++checkRequests.current;
    startupCheckPending.current = false;
    stopReopening();
    setUpdateCheck({ kind: "checking" });
    service.appUpdate(false).then(
      (found) => {
        if (mine !== checkRequests.current) return;
        if (found) {
          setUpdateCheck(null);
          setOffer(found);
        } else setUpdateCheck({ kind: "upToDate" });
      },
      (e) => mine === checkRequests.current && setUpdateCheck({ kind: "failed", error: normaliseError(e) }),
    );
  }, [service, stopReopening]);

  useEffect(() => {
    const openSettings = () => {
      stopReopening();
      setListAfterLeave(false);
      setOpeningHost(null);
      setStep({ step: "welcome" });
    };
    window.addEventListener("quorvel:open-settings", openSettings);
    window.addEventListener("quorvel:check-updates", checkForUpdates);
    return () => {
      window.removeEventListener("quorvel:open-settings", openSettings);
      window.removeEventListener("quorvel:check-updates", checkForUpdates);
    };
  }, [checkForUpdates, stopReopening]);

  const closeUpdateCheck = () => {
    checkRequests.current++;
    setUpdateCheck(null);
  };
  const dockClosed = () => {
    setOffer(null);
    if (startupCheckPending.current) {
      startupCheckPending.current = false;
      void tryReopen();
    }
  };
  const addServer = () => {
    reopenAllowed.current = false;
    setStep({ step: "connect" });
  };

  // The screen and its name: a new screen or wizard step starts at its top, a
  // change within one keeps its place.
  let screen = null;
  let screenName = "";
  if (updateCheck) {
    screenName = "update-check";
    screen = <UpdateCheckScreen check={updateCheck} onClose={closeUpdateCheck} onRetry={checkForUpdates} />;
  } else if (listAfterLeave) {
    screenName = "server-list";
    screen = (
      <ServerListScreen
        latestAgentVersion={latestAgentVersion}
        onAdd={() => {
          setListAfterLeave(false);
          setStep({ step: "connect" });
        }}
      />
    );
  } else if (openingHost !== null) {
    screenName = "opening";
    screen = <ServerOpeningScreen host={openingHost} onShowList={() => setOpeningHost(null)} />;
  } else if (!deciding) {
    screenName = `wizard:${step.step}`;
    screen = <Wizard step={step} onStepChange={setStep} onAddServer={addServer} latestAgentVersion={latestAgentVersion} notify={notify} />;
  }
  const contentToTop = useContentToTop();
  useLayoutEffect(() => {
    contentToTop();
  }, [screenName, contentToTop]);

  const shown = screen !== null || offer !== null;
  useLayoutEffect(() => {
    if (shown) onFirstShown?.();
  }, [shown, onFirstShown]);

  return (
    <>
      {screen}
      {offer && <UpdateDock key={offer.latest} offer={offer} onClosed={dockClosed} />}
    </>
  );
}
