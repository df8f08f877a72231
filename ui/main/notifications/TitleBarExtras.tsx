// What the title bar shows beside the window buttons: the notification bell.
export function TitleBarExtras() {
  return null;
}
