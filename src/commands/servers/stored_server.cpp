/*
 * Logs in to an installed server for the commands that act on one: it finds the profile, checks
 * that the host key is trusted, reads the agent token and the device key, and opens an
 * authenticated SSH session, returning the record, token and session together. record_server saves
 * a profile under the server list lock. Any step's failure becomes a CommandError and ends the
 * chain.
 */
#include "commands/servers/stored_server.hpp"

#include <fmt/format.h>

#include "agent_client/server_error.hpp"
#include "commands/command_errors.hpp"
#include "ssh/client.hpp"
#include "ssh/known_hosts.hpp"
#include "state/device_key.hpp"

namespace qv {

std::expected<StoredServerLogin, CommandError> log_in_to_stored_server(ServerState& servers, SshState& ssh,
                                                                       const std::string& server_id) {
  std::optional<ServerProfile> record;
  {
    // The record is copied under the lock so the network login below runs without it, as
    // ServerState requires of its locks.
    std::lock_guard lock(servers.servers_lock);
    for (const auto& p : servers.servers.servers)
      if (p.id == server_id) {
        record = p;
        break;
      }
  }
  if (!record) return std::unexpected(to_command_error(ServerError::not_found()));

  std::optional<std::string> fingerprint;
  {
    std::lock_guard lock(ssh.known_hosts->lock);
    fingerprint = trusted_fingerprint(ssh.known_hosts->file, known_host_key(record->target));
  }
  if (!fingerprint) return std::unexpected(to_command_error(SshError::host_not_trusted()));

  auto stored = servers.secrets->get(fmt::format("agent-token:{}", server_id));
  if (!stored) return std::unexpected(to_command_error(stored.error()));
  // A store that answers with no token is its own error, separate from the store failing to read.
  if (!*stored) return std::unexpected(to_command_error(ServerError::token_missing()));

  auto key = load_or_create_device_key(*servers.secrets, device_key_comment());
  if (!key) return std::unexpected(to_command_error(key.error()));

  auto session = connect_and_authenticate(*ssh.settings, record->target, *fingerprint, device_key_auth(*key));
  if (!session) return std::unexpected(to_command_error(session.error()));
  return StoredServerLogin{std::move(*record), std::move(**stored), std::move(*session)};
}

std::expected<void, CommandError> record_server(ServerState& servers, const ServerProfile& record) {
  // The lock spans both the list edit and the file write, so no other change lands between them.
  std::lock_guard lock(servers.servers_lock);
  if (auto saved = upsert_server(servers.servers, record); !saved)
    return std::unexpected(to_command_error(saved.error()));
  return {};
}

}  // namespace qv
