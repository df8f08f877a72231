#include "commands/app/app_update.hpp"

#include <optional>

#include "command/opening.hpp"

namespace qv::app {

namespace {

// Where a release channel for the application would plug in: this platform has
// none, so every check finds nothing and every install is refused.
const CommandError kNoUpdate{"APP_UPDATE_NONE", "новой версии для этой платформы нет"};

}  // namespace

void register_app_update_commands(CommandRegistry& registry) {
  registry.add("app_update_check", CommandMode::Task, [](const Call& call) -> Answer {
    auto opening = open_main_command<AppUpdateState, std::optional<bool>>(call, "state", "startup");
    if (!opening) return std::unexpected(opening.error());
    return Json(nullptr);
  });
  registry.add("app_update_later", CommandMode::Inline, [](const Call& call) -> Answer {
    auto opening = open_main_command<AppUpdateState>(call, "state");
    if (!opening) return std::unexpected(opening.error());
    return Json(nullptr);
  });
  registry.add("app_update_install", CommandMode::Task, [](const Call& call) -> Answer {
    auto opening = open_main_command<AppUpdateState, std::string>(call, "state", "requested");
    if (!opening) return std::unexpected(opening.error());
    return reject(kNoUpdate);
  });
}

}  // namespace qv::app
