#include "app/startup_watchdog.hpp"

#include <cstdio>

namespace qv::app {

namespace {

// The decision once the delay has passed; `delay` only words the line.
void check_main_shown(shell::AppHandle& app, std::chrono::milliseconds delay) {
  if (!app.window_exists("main")) return;
  if (start_hidden()) return;
  // It stands in only for a page that never showed the window: one the user
  // has since hidden into the tray stays hidden. A failed query counts as shown.
  bool shown = app.window_shown_once("main").value_or(true);
  bool server_window = false;
  for (const auto& label : app.window_labels())
    if (label.starts_with("server-")) server_window = true;
  if (shown || server_window) return;
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
  std::fprintf(stderr, "интерфейс не показал окно за %llds: показываем сами\n", static_cast<long long>(seconds));
  app.window_show("main");
}

}  // namespace

void spawn_startup_watchdog(Runtime& runtime, std::weak_ptr<shell::AppHandle> app, std::chrono::milliseconds delay) {
  runtime.spawn([&runtime, app = std::move(app), delay] {
    if (!runtime.sleep_for(delay)) return;
    if (auto a = app.lock()) check_main_shown(*a, delay);
  });
}

}  // namespace qv::app
