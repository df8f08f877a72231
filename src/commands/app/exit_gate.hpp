#pragma once
// The exit handshake with the main page: an end requested with code 0 waits
// until the page has saved its notification history.
#include <atomic>
#include <expected>
#include <string>
#include <string_view>

#include "command/registry.hpp"
#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"

namespace qv::app {

struct ExitGate {
  std::atomic<bool> armed{false};
  std::atomic<bool> ready{false};
};

// main thread: holds an exit requested with code 0 while the gate is armed and
// not ready, and asks the main page to save
void on_run_event(shell::AppHandle& app, const shell::RunEvent& event, bool& prevent);

// main thread: the named event with payload null to the window "main"
std::expected<void, std::string> emit_to_main(shell::AppHandle& app, std::string_view event);

// The running application behind a call; none in tools that run commands alone.
shell::AppHandle* app_of(const Call& call);

// notifications_exit_arm, notifications_exit_ready
void register_exit_commands(CommandRegistry& registry);

}  // namespace qv::app
