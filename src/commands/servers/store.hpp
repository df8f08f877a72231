#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "agent_client/server_error.hpp"
#include "json/json.hpp"
#include "ssh/target.hpp"

namespace qv {

// One installed server; `id` is the canonical "host:port" of its target.
struct ServerProfile {
  std::string id;
  SshTarget target;
  std::uint64_t installed_at = 0;
  std::string agent_version;
  bool operator==(const ServerProfile&) const = default;
};

// "servers.json" and the list read from it at start; the list is the truth
// afterwards and the file is rewritten whole after every change.
// Callers hold the server list lock of ServerState around every call.
struct ServersStore {
  std::filesystem::path path;
  std::vector<ServerProfile> servers;
};

// A damaged file is set aside (one line on standard error) and the list starts
// empty; a missing one gives an empty list; any other read error fails.
std::expected<ServersStore, ServersStoreError> load_servers(const std::filesystem::path& config_dir);

// The installedAt of a record made now: whole seconds since the Unix epoch, 0 before it.
std::uint64_t seconds_since_epoch_now();

// Replaces the first record with the same id in place, else appends; then saves.
// The list keeps the change even when the save fails.
std::expected<void, ServersStoreError> upsert_server(ServersStore& store, ServerProfile profile);

std::expected<void, ServersStoreError> save_servers(const ServersStore& store);

Json server_profile_to_json(const ServerProfile& p);
// The compact one-line form the server commands answer with.
std::expected<std::string, ServersStoreError> server_profile_json(const ServerProfile& p);

// Reads the file's bytes; the error is the reader's text with its position.
std::expected<std::vector<ServerProfile>, std::string> parse_servers(std::string_view bytes);

}  // namespace qv
