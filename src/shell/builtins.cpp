// The shell's own command families: events, the calling window, application facts.
#include <fmt/format.h>

#include "shell/app_core.hpp"
#include "shell/main_thread.hpp"

namespace qv::shell {

namespace {

// The event name is validated first for every command. listen records the page handler id under
// the calling window, unlisten removes it, and emit and emit_to pass the payload, null when
// absent, on to the App.
Answer event_command(App::Core& core, Window& window, const Call& call) {
  auto app = core.self.lock();
  const std::string& cmd = call.command();
  auto name = call.arg<std::string>("event");
  if (!name) return std::unexpected(name.error());
  if (!valid_event_name(*name))
    return reject_text(
        fmt::format("invalid args `event` for command `{}`: event name `{}` must include only alphanumeric characters, "
                    "`-`, `/`, `:` and `_`",
                    cmd, *name));
  // The ids form a set, so listening twice with the same id keeps one entry; the answer is the id
  // itself.
  if (cmd == "listen") {
    auto handler = call.arg<std::uint64_t>("handler");
    if (!handler) return std::unexpected(handler.error());
    window.listeners[*name].insert(*handler);
    return Json(*handler);
  }
  // An unknown name or id is not an error; the name's entry is dropped once its last id is gone,
  // and null is answered either way.
  if (cmd == "unlisten") {
    auto id = call.arg<std::uint64_t>("eventId");
    if (!id) return std::unexpected(id.error());
    if (auto it = window.listeners.find(*name); it != window.listeners.end()) {
      it->second.erase(*id);
      if (it->second.empty()) window.listeners.erase(it);
    }
    return Json(nullptr);
  }
  auto payload = call.arg<std::optional<Json>>("payload");
  if (!payload) return std::unexpected(payload.error());
  Json p = payload->value_or(Json(nullptr));
  if (cmd == "emit") {
    app->emit(*name, p);
    return Json(nullptr);
  }
  if (cmd == "emit_to") {
    auto target = call.arg<std::string>("target");
    if (!target) return std::unexpected(target.error());
    app->emit_to(*target, *name, p);
    return Json(nullptr);
  }
  return reject_text(fmt::format("Command {} not found", cmd));
}

// Starts a move with button 1 from the pointer's current position; without a display, seat or
// pointer nothing happens.
void start_dragging(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(widget), 1, x, y, GDK_CURRENT_TIME);
}

// Every window command acts on the calling window only, whatever the page asks.
Answer window_command(App::Core& core, Window& window, const Call& call) {
  GtkWindow* gw = GTK_WINDOW(window.widget);
  const std::string& cmd = call.command();
  // A window not yet realized has no GdkWindow; its state is then 0, so is_minimized and
  // is_fullscreen answer false.
  GdkWindow* gdk = gtk_widget_get_window(window.widget);
  auto state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  if (cmd == "close") {
    // Closing goes through the App as the close button would, rather than destroying the widget
    // here.
    core.self.lock()->window_close(window.label);
    return Json(nullptr);
  }
  if (cmd == "show") {
    gtk_widget_show(window.widget);
    return Json(nullptr);
  }
  if (cmd == "minimize") {
    gtk_window_iconify(gw);
    return Json(nullptr);
  }
  // Both names perform the same toggle on the calling window.
  if (cmd == "toggle_maximize" || cmd == "internal_toggle_maximize") {
    if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
    else gtk_window_maximize(gw);
    return Json(nullptr);
  }
  if (cmd == "start_dragging") {
    start_dragging(window.widget);
    return Json(nullptr);
  }
  if (cmd == "is_maximized") return Json(gtk_window_is_maximized(gw) != FALSE);
  if (cmd == "is_visible") return Json(gtk_widget_get_visible(window.widget) != FALSE);
  if (cmd == "is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (cmd == "is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  if (cmd == "is_focused") return Json(gtk_window_is_active(gw) != FALSE);
  if (cmd == "is_decorated") return Json(gtk_window_get_decorated(gw) != FALSE);
  if (cmd == "is_resizable") return Json(gtk_window_get_resizable(gw) != FALSE);
  // These have fixed answers and do not query GTK.
  if (cmd == "is_maximizable" || cmd == "is_minimizable" || cmd == "is_closable" || cmd == "is_enabled")
    return Json(true);
  if (cmd == "is_always_on_top") return Json(false);
  if (cmd == "title") return Json(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : "");
  if (cmd == "scale_factor") return Json(gtk_widget_get_scale_factor(window.widget));
  // GTK reports logical pixels, so they are scaled: 800x600 at scale factor 2 answers 1600x1200.
  // Inner and outer size give the same numbers.
  if (cmd == "inner_size" || cmd == "outer_size") {
    int w = 0, h = 0;
    gtk_window_get_size(gw, &w, &h);
    int s = gtk_widget_get_scale_factor(window.widget);
    return Json{{"width", w * s}, {"height", h * s}};
  }
  if (cmd == "theme") {
    auto t = core.self.lock()->window_theme(window.label);
    return t ? Json(*t == WindowTheme::Dark ? "dark" : "light") : Json(nullptr);
  }
  // "dark" or "light" set that theme, no value makes the window follow the desktop again, and any
  // other string is an argument error.
  if (cmd == "set_theme") {
    auto theme = call.arg<std::optional<std::string>>("value");
    if (!theme) return std::unexpected(theme.error());
    std::optional<WindowTheme> t;
    if (*theme == "dark") t = WindowTheme::Dark;
    else if (*theme == "light") t = WindowTheme::Light;
    else if (theme->has_value())
      return std::unexpected(call.argument_error("value", "unknown variant, expected `light` or `dark`"));
    core.self.lock()->window_set_theme(window.label, t);
    return Json(nullptr);
  }
  return reject_text(fmt::format("Command {} not found", cmd));
}

// Answers from the application context; any other name is not found.
Answer app_command(App::Core& core, const Call& call) {
  const std::string& cmd = call.command();
  if (cmd == "name") return Json(core.context.package.name);
  if (cmd == "version") return Json(core.context.version);
  if (cmd == "identifier") return Json(core.context.identifier);
  if (cmd == "shell_version") return Json(core.context.version);
  return reject_text(fmt::format("Command {} not found", cmd));
}

}  // namespace

// Always returns true, because each family answers unknown commands with its own rejection; the
// caller's not-found fallback therefore never fires for these families. Any family other than
// event and window goes to app_command.
bool builtin_command(App::Core& core, Window& window, std::string_view family, const Call& call,
                     const Responder& respond) {
  expect_main_thread();
  Answer a = family == "event"    ? event_command(core, window, call)
             : family == "window" ? window_command(core, window, call)
                                  : app_command(core, call);
  respond(std::move(a));
  return true;
}

}  // namespace qv::shell
