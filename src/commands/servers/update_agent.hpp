#pragma once
#include <expected>
#include <filesystem>
#include <optional>

#include "command/command_error.hpp"
#include "command/registry.hpp"
#include "installer/agent_cache.hpp"

namespace qv {

// The agent build for `arch` (fetch_agent_binary). A failed fetch is its
// installer code (INSTALL_AGENT_DOWNLOAD_FAILED); a fetch that ended abnormally
// is SERVER_UPDATE_FAILED with its description. Command tasks run on threads
// of their own that may block, so the fetch runs on the caller's.
// any thread (blocks)
std::expected<AgentBinary, CommandError> spawn_agent_fetch(ServerArch arch,
                                                           const std::optional<std::filesystem::path>& data_dir);

// server_update_agent
void register_update_agent_command(CommandRegistry& registry);

}  // namespace qv
