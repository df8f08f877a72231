/*
 * Builds the managed states the commands use and registers every application command.
 * manage_command_states resolves the configuration directory and adds the appearance file, the
 * update state, the SSH state with known hosts, and the server state with the server list. A load
 * failure returns its text, and states added before that failure stay managed.
 * set_up_commands_without_window runs the appearance preparation first and then the same state
 * setup.
 */
#include "app/command_setup.hpp"

#include <memory>

#include "commands/app/app_update.hpp"
#include "commands/app/exit_gate.hpp"
#include "commands/app/start_hidden.hpp"
#include "commands/app/tray_launch.hpp"
#include "commands/appearance/appearance_commands.hpp"
#include "commands/servers/agent_latest_version.hpp"
#include "commands/servers/recover_access.hpp"
#include "commands/servers/server_commands.hpp"
#include "commands/servers/server_open.hpp"
#include "commands/servers/state.hpp"
#include "commands/servers/update_agent.hpp"
#include "commands/ssh/install_agent.hpp"
#include "commands/ssh/ssh_commands.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/ssh_state.hpp"
#include "state/dirs.hpp"
#include "state/secret_store.hpp"

namespace qv::app {

std::expected<void, std::string> manage_command_states(ManagedState& states) {
  auto config_dir = app_config_dir();
  if (!config_dir) return std::unexpected(config_dir.error());

  states.manage(std::make_shared<AppearanceFile>(AppearanceFile{*config_dir}));
  states.manage(std::make_shared<AppUpdateState>());

  auto ssh = std::make_shared<SshState>();
  ssh->settings = std::make_shared<const SshClientSettings>();
  // A known-hosts load failure returns before the SSH state is managed; the appearance and update
  // states are already in place by then.
  auto known_hosts = load_known_hosts(*config_dir / "known_hosts.json");
  if (!known_hosts) return std::unexpected(known_hosts.error().text());
  ssh->known_hosts = std::move(*known_hosts);
  ssh->sessions = std::make_shared<SshSessions>();
  states.manage(std::move(ssh));

  // Loaded after the SSH state is managed, so a broken server list leaves the SSH state managed
  // but no server state.
  auto servers = load_servers(*config_dir);
  if (!servers) return std::unexpected(servers.error().text());
  auto server_state = std::make_shared<ServerState>();
  // The active-server path is only stored here; nothing is read from it at setup.
  server_state->active_server_path = *config_dir / "active-server";
  // Server secrets go to a keyring-backed store, while the server list comes from the
  // configuration directory.
  server_state->secrets = std::make_shared<KeyringStore>();
  server_state->servers = std::move(*servers);
  states.manage(std::move(server_state));
  return {};
}

std::expected<void, std::string> set_up_commands_without_window(ManagedState& states) {
  auto config_dir = app_config_dir();
  if (!config_dir) return std::unexpected(config_dir.error());
  // No window exists to report a theme or take the look.
  (void)prepare_main_appearance(*config_dir, DesktopTheme::Unknown);
  return manage_command_states(states);
}

void register_application_commands(CommandRegistry& registry) {
  register_appearance_commands(registry);
  register_ssh_commands(registry);
  register_install_agent_command(registry);
  register_server_commands(registry);
  register_recover_access_command(registry);
  register_update_agent_command(registry);
  register_server_open_command(registry);
  // Added directly as a handler, unlike the others, which register through their own functions.
  registry.add("agent_latest_version", CommandMode::Task, agent_latest_version);
  register_exit_commands(registry);
  register_start_hidden_command(registry);
  register_app_update_commands(registry);
  register_tray_launch_command(registry);
}

}  // namespace qv::app
