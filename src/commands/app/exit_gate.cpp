/*
 * Implements the exit handshake. The main page arms an ExitGate, and on_run_event then holds a
 * code-0 exit request and sends the page a flush event. When the page reports ready, the ready
 * flag is set and exit is requested again, and this time the request passes the gate. Neither flag
 * is ever cleared here.
 */
#include "commands/app/exit_gate.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "command/opening.hpp"
#include "shell/event_name.hpp"

namespace qv::app {

namespace {

Answer set_flag(const Call& call, bool ready) {
  auto opening = open_main_command<ExitGate>(call, "gate");
  if (!opening) return std::unexpected(opening.error());
  auto& [gate] = *opening;
  // Arming only sets a flag and needs no running application, so it also succeeds in tools that
  // run commands alone.
  if (!ready) {
    gate->armed.exchange(true);
    return Json(nullptr);
  }
  auto* app = app_of(call);
  if (!app) return reject_text("the application is not running");
  // ready is set before request_exit, so on_run_event sees it and lets this second request through
  // instead of holding it again.
  gate->ready.exchange(true);
  app->request_exit(0);
  return Json(nullptr);
}

}  // namespace

shell::AppHandle* app_of(const Call& call) { return dynamic_cast<shell::AppHandle*>(&call.host()); }

std::expected<void, std::string> emit_to_main(shell::AppHandle& app, std::string_view event) {
  if (!shell::valid_event_name(event))
    return std::unexpected(
        fmt::format("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`: `{}`", event));
  app.emit_to("main", event, Json(nullptr));
  return {};
}

void on_run_event(shell::AppHandle& app, const shell::RunEvent& event, bool& prevent) {
  // Every other run event, and any exit request with a nonzero code, passes untouched.
  if (event.kind != shell::RunEvent::Kind::ExitRequested || event.code != 0) return;
  auto gate = app.states().get<ExitGate>();
  // Nothing is held when no gate is managed, before the page has armed it, or once it is ready.
  if (!gate || !gate->armed.load() || gate->ready.load()) return;
  prevent = true;
  if (auto r = emit_to_main(app, "quorvel-notifications-flush"); !r)
    std::fprintf(stderr, "notification exit: %s\n", r.error().c_str());
}

void register_exit_commands(CommandRegistry& registry) {
  registry.add("notifications_exit_arm", CommandMode::Inline, [](const Call& c) { return set_flag(c, false); });
  registry.add("notifications_exit_ready", CommandMode::Inline, [](const Call& c) { return set_flag(c, true); });
}

}  // namespace qv::app
