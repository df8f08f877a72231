// What the title bar shows beside the window buttons: the notification bell.
import { NotificationCentre } from "./NotificationCentre.tsx";
import { pageNotifications } from "./startup.ts";

export function TitleBarExtras() {
  return <NotificationCentre notifications={pageNotifications} />;
}
