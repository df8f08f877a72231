/*
 * Registers the three application-update commands. Each one first reads the managed AppUpdateState
 * and its arguments, returning their errors as they are, and then requires the call to come from
 * the main window. With no release channel on this platform, check and later answer null and
 * install is refused with kNoUpdate.
 */
#include "app/app_update.hpp"

#include <optional>

namespace qv::app {

namespace {

// Where a release channel for the application would plug in: this platform has
// none, so every check finds nothing and every install is refused.
const CommandError kNoUpdate{"APP_UPDATE_NONE", "новой версии для этой платформы нет"};

}  // namespace

void register_app_update_commands(CommandRegistry& registry) {
  registry.add("app_update_check", CommandMode::Task, [](const Call& call) -> Answer {
    auto state = call.state<AppUpdateState>("state");
    if (!state) return std::unexpected(state.error());
    auto startup = call.arg<std::optional<bool>>("startup");
    if (!startup) return std::unexpected(startup.error());
    // The window check comes after the state and argument reads, so a bad argument is reported
    // even from another window; the window error goes through reject, while the others are
    // returned directly.
    if (auto ok = require_main_window(call.window()); !ok) return reject(ok.error());
    return Json(nullptr);
  });
  registry.add("app_update_later", CommandMode::Inline, [](const Call& call) -> Answer {
    auto state = call.state<AppUpdateState>("state");
    if (!state) return std::unexpected(state.error());
    if (auto ok = require_main_window(call.window()); !ok) return reject(ok.error());
    return Json(nullptr);
  });
  registry.add("app_update_install", CommandMode::Task, [](const Call& call) -> Answer {
    auto state = call.state<AppUpdateState>("state");
    if (!state) return std::unexpected(state.error());
    auto requested = call.arg<std::string>("requested");
    if (!requested) return std::unexpected(requested.error());
    if (auto ok = require_main_window(call.window()); !ok) return reject(ok.error());
    // Refused even when requested is well formed, since there is never a version to install.
    return reject(kNoUpdate);
  });
}

}  // namespace qv::app
