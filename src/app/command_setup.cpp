#include "app/command_setup.hpp"

#include <memory>

#include "commands/servers/state.hpp"
#include "state/dirs.hpp"

namespace qv::app {

std::expected<void, std::string> manage_command_states(ManagedState& states) {
  auto config_dir = app_config_dir();
  if (!config_dir) return std::unexpected(config_dir.error());

  auto servers = load_servers(*config_dir);
  if (!servers) return std::unexpected(servers.error().text());
  auto server_state = std::make_shared<ServerState>();
  server_state->active_server_path = *config_dir / "active-server";
  server_state->servers = std::move(*servers);
  states.manage(std::move(server_state));
  return {};
}

void register_application_commands(CommandRegistry& registry) { (void)registry; }

}  // namespace qv::app
