/*
 * Carries out tray choices. tray_activate_item looks the id up in the stored snapshot under
 * TrayState's lock and settles on an action. It acts only after releasing the lock, by bringing a
 * window forward, emitting an event to main or requesting exit. Native menu clicks pass through
 * on_tray_menu_event, which first resets the mark the desktop toggled, and three inline commands
 * let pages select items, quit, or summon main.
 */
#include "app/tray/actions.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "app/startup_watchdog.hpp"
#include "app/tray/menu.hpp"
#include "app/tray/tray_state.hpp"
#include "commands/app/exit_gate.hpp"

namespace qv::app {

namespace {

void print(std::string_view text) { std::fprintf(stderr, "трей: %.*s\n", static_cast<int>(text.size()), text.data()); }

// A top-level item that is not a separator, else the first child of a
// submenu with that id; one level deep only.
const Item* find_item(const Snapshot& snapshot, std::string_view id) {
  // Separators never match at top level, but children of any kind can; an earlier parent's child
  // wins over a later top-level item with the same id.
  for (const auto& item : snapshot.items) {
    if (item.id == id && item.kind != TrayItemKind::Separator) return &item;
    for (const auto& child : item.items)
      if (child.id == id) return &child;
  }
  return nullptr;
}

void bring_forward(shell::AppHandle& app, const std::string& label) {
  app.window_unminimize(label);
  app.window_show(label);
  app.window_focus(label);
}

void emit_or_print(shell::AppHandle& app, std::string_view event) {
  // Emit failures are only printed; the tray action does not report them.
  if (auto r = emit_to_main(app, event); !r) print(r.error());
}

}  // namespace

void show_app_window(shell::AppHandle& app) {
  // Clears start_hidden first, so a later watchdog check is no longer held back by a hidden start.
  set_start_hidden(false);
  std::string label;
  // The first server- window in window_labels order is preferred; main is the fallback, and
  // nothing happens when neither exists.
  for (const auto& l : app.window_labels())
    if (l.starts_with("server-")) {
      label = l;
      break;
    }
  if (label.empty()) {
    if (!app.window_exists("main")) return;
    label = "main";
  }
  bring_forward(app, label);
}

void show_main_window(shell::AppHandle& app) {
  set_start_hidden(false);
  if (!app.window_exists("main")) return;
  bring_forward(app, "main");
}

void single_instance_callback(shell::AppHandle& app, std::vector<std::string>, std::string) { show_app_window(app); }

void tray_activate_item(shell::AppHandle& app, const std::string& id, std::optional<bool> checked,
                        bool from_native_menu) {
  enum class Action { None, Settings, CheckUpdates, Open, AskQuit, Quit, Emit } action = Action::None;
  Json payload_checked;
  {
    TrayState& state = tray_state(app.states());
    std::lock_guard lock(state.mutex);
    // Without a snapshot from the page there is nothing to match the id against.
    if (!state.snapshot) return;
    const Item* item = find_item(*state.snapshot, id);
    // Unknown ids, disabled items and submenu headers do nothing.
    if (!item || !item->enabled || item->kind == TrayItemKind::Submenu) return;
    if (id == "check-updates") action = Action::CheckUpdates;
    else if (id == "settings") action = Action::Settings;
    else if (id == "open") action = Action::Open;
    else if (id == "quit") action = from_native_menu && state.snapshot->confirm_quit ? Action::AskQuit : Action::Quit;
    else {
      action = Action::Emit;
      if (item->kind == TrayItemKind::Check) {
        // A missing checked inverts the stored mark, e.g. stored true sends false; dirty makes the
        // next tray_set_menu re-apply even an unchanged snapshot.
        payload_checked = checked.value_or(!item->checked);
        state.dirty = true;
      }
    }
  }
  // The lock is released here, so window calls and emits run without holding the tray mutex.
  switch (action) {
    case Action::None: return;
    case Action::CheckUpdates:
      show_main_window(app);
      emit_or_print(app, "vek-tray-check-updates");
      return;
    case Action::Settings:
      show_main_window(app);
      emit_or_print(app, "vek-tray-settings");
      return;
    case Action::Open: show_app_window(app); return;
    case Action::AskQuit:
      show_app_window(app);
      emit_or_print(app, "vek-tray-quit");
      return;
    case Action::Quit: app.request_exit(0); return;
    case Action::Emit: {
      Json payload = Json::object();
      payload["id"] = id;
      payload["checked"] = payload_checked;
      app.emit_to("main", "vek-tray-action", payload);
      return;
    }
  }
}

void on_tray_menu_event(shell::AppHandle& app, const std::string& native_id) {
  if (!native_id.starts_with(kTrayItemPrefix)) return;
  // e.g. "vek-tray:open" gives id "open".
  std::string id = native_id.substr(kTrayItemPrefix.size());
  std::optional<bool> stored;
  std::shared_ptr<shell::NativeMenu> menu;
  {
    TrayState& state = tray_state(app.states());
    std::lock_guard lock(state.mutex);
    if (state.snapshot)
      if (const Item* item = find_item(*state.snapshot, id); item && item->kind == TrayItemKind::Check)
        stored = item->checked;
    // The menu pointer is copied out so set_checked runs after the lock is dropped.
    menu = state.native_menu;
  }
  // The desktop already flipped the clicked mark; it shows the stored state
  // until the page answers with a new snapshot.
  if (stored && menu) menu->set_checked(native_id, *stored);
  // nullopt makes a check item toggle from the stored state just restored.
  tray_activate_item(app, id, std::nullopt, true);
}

void register_tray_action_commands(CommandRegistry& registry) {
  registry.add("tray_select", CommandMode::Inline, [](const Call& call) -> Answer {
    auto id = call.arg<std::string>("id");
    if (!id) return std::unexpected(id.error());
    auto checked = call.arg<std::optional<bool>>("checked");
    if (!checked) return std::unexpected(checked.error());
    // With no app behind the call the selection is ignored and null is still returned.
    if (auto* app = app_of(call)) tray_activate_item(*app, *id, *checked, false);
    return Json(nullptr);
  });
  registry.add("tray_quit", CommandMode::Inline, [](const Call& call) -> Answer {
    if (auto* app = app_of(call)) app->request_exit(0);
    return Json(nullptr);
  });
  // The main page could not save its history for a held end or close (a
  // notice it cannot deliver): main comes forward, hidden or not, so the user
  // sees why the program is still running.
  registry.add("notifications_exit_held", CommandMode::Inline, [](const Call& call) -> Answer {
    if (auto* app = app_of(call)) show_main_window(*app);
    return Json(nullptr);
  });
}

}  // namespace qv::app
