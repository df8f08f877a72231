#include "app/setup.hpp"

#include "app/command_setup.hpp"
#include "app/exit_gate.hpp"
#include "shell/app.hpp"
#include "state/dirs.hpp"

namespace qv::app {

std::expected<void, std::string> setup(shell::AppHandle& app, Runtime& runtime, std::chrono::milliseconds watchdog_delay) {
  app.states().manage(std::make_shared<ExitGate>());
  auto config_dir = app_config_dir();
  if (!config_dir) return std::unexpected(config_dir.error());

  // The window the watchdog looks at belongs to the shell; it holds it weakly.
  std::weak_ptr<shell::AppHandle> handle;
  if (auto* shell_app = dynamic_cast<shell::App*>(&app)) handle = shell_app->shared_from_this();
  spawn_startup_watchdog(runtime, handle, watchdog_delay);

  return manage_command_states(app.states());
}

}  // namespace qv::app
