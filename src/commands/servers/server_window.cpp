#include "commands/servers/server_window.hpp"

#include <glib.h>

#include <thread>

#include "commands/app/exit_gate.hpp"
#include "commands/app/start_hidden.hpp"
#include "commands/servers/server_commands.hpp"
#include "commands/servers/window_registry.hpp"
#include "runtime/runtime.hpp"

namespace qv {

namespace {

using UriPtr = std::unique_ptr<GUri, decltype(&g_uri_unref)>;

// Runs once the window's entry is closed: on the run time when the program
// manages one, else on a thread of its own (never on the main thread: dropping
// the last session handle waits for its owner thread).
void forget_closed_window(const std::shared_ptr<shell::AppHandle>& app, const std::shared_ptr<ServerState>& state,
                          const std::string& server_id, std::uint64_t window, bool leaving) {
  auto job = [app, state, server_id, window, leaving] {
    close_open_server(*state, server_id, window);
    if (!leaving) app->request_exit(0);
  };
  if (auto runtime = app->states().get<Runtime>()) runtime->spawn(std::move(job));
  else std::thread(std::move(job)).detach();
}

}  // namespace

bool allow_server_navigation(std::uint16_t local_port, std::string_view url) {
  UriPtr uri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr), &g_uri_unref);
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  return scheme && g_strcmp0(scheme, "http") == 0 && host && g_strcmp0(host, "127.0.0.1") == 0 &&
         g_uri_get_port(uri.get()) == local_port;
}

void on_server_page_load(shell::AppHandle& app, const std::string& label) {
  if (app::start_hidden()) return;
  app.window_show(label);
  app.window_focus(label);
  app.window_hide("main");
}

void on_server_window_destroyed(const std::shared_ptr<shell::AppHandle>& app, const std::shared_ptr<ServerState>& state,
                                const std::string& server_id, std::uint64_t window) {
  // A window that a leave closes brings "main" back also when an earlier one consumed the flag.
  const bool left = server_window_gone(*state, server_id, window);
  const bool leaving = state->leave_requested.exchange(false) || left;
  if (leaving) {
    if (app->window_exists("main")) {
      app->window_show("main");
      app->window_focus("main");
    }
    (void)app::emit_to_main(*app, "server-left");
  }
  forget_closed_window(app, state, server_id, window, leaving);
}

}  // namespace qv
