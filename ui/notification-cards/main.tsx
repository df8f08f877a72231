// The notification cards page: the plug-in's card queue as a stack of notice
// cards in a transparent window, which is told how tall the stack is.
import "./cards.css";
import { createRoot } from "react-dom/client";
import { syncBodyAppearance } from "../brand/notifications/bodyAppearance.ts";
import { NoticeStack } from "../brand/notifications/NoticeStack.tsx";
import { NotificationStore } from "../brand/notifications/store.ts";
import { syncSecondaryWindowAppearance } from "../brand/secondaryWindowAppearance.ts";
import { nativeClient } from "../main/native/client.ts";
import { cardLifetime, CardsMirror, type CardsSnapshot } from "./mirror.ts";

const command = "plugin:vds-notifications|";
const logFailure = (error: unknown) => console.error("notification card", error);

const cards = document.getElementById("cards");
if (!cards) throw new Error("Missing cards root");
const store = new NotificationStore({ duration: cardLifetime });
const stopBodySync = syncBodyAppearance();
const client = nativeClient();
const invoke = (cmd: string, args?: Record<string, unknown>) =>
  client ? client.invoke(cmd, args) : Promise.reject(new Error("no shell"));

async function present(): Promise<void> {
  if (store.isDestroyed() || store.getSnapshot().visible.length === 0) return;
  syncSecondaryWindowAppearance();
  void cards!.offsetHeight;
  await document.fonts.ready;
  if (store.isDestroyed() || store.getSnapshot().visible.length === 0) return;
  const height = Math.ceil(Math.min(2000, cards!.scrollHeight + 32));
  await invoke(`${command}notification_cards_present`, { revision: mirror.revision, height }).catch(logFailure);
}

const mirror = new CardsMirror(store, invoke, () => queueMicrotask(() => void present()));
const language = document.documentElement.lang === "en" ? "en" : "ru";
const view = createRoot(cards);
view.render(
  <NoticeStack
    store={store}
    language={language}
    pauseWhenHidden={false}
    onOpen={(notice) => invoke(`${command}notification_cards_open`, { id: notice.id })}
  />,
);
const stopFollowing = mirror.follow();

const apply = (snapshot: unknown) => {
  try {
    mirror.apply(snapshot as CardsSnapshot);
  } catch (error) {
    logFailure(error);
  }
};
if (client) {
  void client
    .listen("vds-notification-cards", apply)
    .then(() => invoke(`${command}notification_cards_snapshot`))
    .then(apply, logFailure);
}
new ResizeObserver(() => void present()).observe(cards);

addEventListener("pagehide", () => {
  stopBodySync();
  stopFollowing();
  view.unmount();
  store.destroy();
});
