#pragma once
// The server commands and what they share with the server windows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/registry.hpp"
#include "commands/servers/state.hpp"

namespace qv {

// Removes the server's open entry, then disconnects its session outside the
// lock; nothing when there is none, or when `window` is given and the entry
// belongs to another window. any thread
void close_open_server(ServerState& state, const std::string& server_id,
                       std::optional<std::uint64_t> window = std::nullopt);

// The id in the "active-server" file, trimmed; none when missing, unreadable or blank.
std::optional<std::string> read_active_server(const std::filesystem::path& path);
// Writes the file (creating its directory); failures are ignored. any thread
void write_active_server(const std::filesystem::path& path, std::string_view server_id);

// servers_list, server_active, server_close, server_leave, server_forget
void register_server_commands(CommandRegistry& registry);

}  // namespace qv
