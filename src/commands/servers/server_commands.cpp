/*
 * Implements the commands that list, query, close, leave and forget servers, plus the helpers that
 * close an open server's entry and read or write the "active-server" file. Each command takes
 * ServerState from the call; most go through open_main_command, while server_leave reads the state
 * directly. The server list is guarded by servers_lock and the open entries by open_servers_lock,
 * each held only to copy or edit its container. Sessions are disconnected after the lock is
 * released, and leave and forget close windows only after the server's entries are gone.
 */
#include "commands/servers/server_commands.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_write.hpp"
#include "base/utf8.hpp"
#include "command/opening.hpp"
#include "commands/command_errors.hpp"
#include "commands/servers/window_registry.hpp"
#include "shell/app_handle.hpp"
#include "state/file_helpers.hpp"

namespace qv {

namespace {

// Removes the "active-server" file; a missing one counts as removed.
std::expected<void, ServerError> remove_active_server(const std::filesystem::path& path) {
  // unlink is tried directly, and ENOENT counts as success, so leaving twice, or forgetting with
  // no file written, does not fail; any other errno becomes a forget_failed error carrying the
  // system's text.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(ServerError::forget_failed(io_error_text(std::error_code(errno, std::system_category()))));
}

// The cast gives null when the host is not an AppHandle; callers then skip all window work instead
// of failing.
shell::AppHandle* app_of_call(const Call& call) { return dynamic_cast<shell::AppHandle*>(&call.host()); }

Answer servers_list(const Call& call) {
  auto opening = open_main_command<ServerState>(call, "state");
  if (!opening) return std::unexpected(opening.error());
  auto& [state] = *opening;
  std::vector<ServerProfile> copy;
  {
    std::lock_guard lock(state->servers_lock);
    // The list is copied under the lock so the JSON is built after the lock is released.
    copy = state->servers.servers;
  }
  Json out = Json::array();
  for (const auto& p : copy) out.push_back(server_profile_to_json(p));
  return out;
}

Answer server_active(const Call& call) {
  auto opening = open_main_command<ServerState>(call, "state");
  if (!opening) return std::unexpected(opening.error());
  auto& [state] = *opening;
  auto id = read_active_server(state->active_server_path);
  if (!id) return Json(nullptr);
  // The file may still name a server that was forgotten since; only an id still present in the
  // list is returned, else null.
  std::lock_guard lock(state->servers_lock);
  for (const auto& p : state->servers.servers)
    if (p.id == *id) return Json(*id);
  return Json(nullptr);
}

Answer server_close(const Call& call) {
  auto opening = open_main_command<ServerState, std::string>(call, "state", "serverId");
  if (!opening) return std::unexpected(opening.error());
  auto& [state, id] = *opening;
  close_open_server(*state, id);
  return Json(nullptr);
}

// Granted to "main" and the server windows by the permission table alone.
Answer server_leave(const Call& call) {
  auto state = call.state<ServerState>("state");
  if (!state) return std::unexpected(state.error());
  auto& s = **state;
  if (auto removed = remove_active_server(s.active_server_path); !removed)
    return reject(to_command_error(removed.error()));
  // Set before any entry closes, so the window-destroyed handler treats the windows' ends as a
  // leave and brings "main" back instead of ending the program.
  s.leave_requested.store(true);
  std::vector<std::string> ids;
  {
    std::lock_guard lock(s.open_servers_lock);
    for (const auto& [id, entry] : s.open_servers) ids.push_back(id);
  }
  // Ids are gathered under the lock and closed after it is released, because close_open_server
  // takes open_servers_lock itself and std::mutex cannot be locked twice by one thread.
  for (const auto& id : ids) close_open_server(s, id);
  // Last, once their forwards and sessions are gone: a window left open could do nothing.
  if (auto* app = app_of_call(call))
    for (const auto& label : leave_server_windows(s)) app->window_close(label);
  return Json(nullptr);
}

Answer server_forget(const Call& call) {
  auto opening = open_main_command<ServerState, std::string>(call, "state", "serverId");
  if (!opening) return std::unexpected(opening.error());
  auto& [state, id] = *opening;
  auto& s = *state;

  // Its window as an opening under way leaves it.
  const auto label = server_window_of(s, id);
  // The session and forward end before the profile and token are removed.
  close_open_server(s, id);
  // The file is removed only when it names this server; a removal error stops the forget before
  // the list or token is touched.
  if (auto active = read_active_server(s.active_server_path); active && *active == id)
    if (auto removed = remove_active_server(s.active_server_path); !removed)
      return reject(to_command_error(removed.error()));
  {
    std::lock_guard lock(s.servers_lock);
    std::erase_if(s.servers.servers, [&](const ServerProfile& p) { return p.id == id; });
    // The profile is erased from the in-memory list before the save, so a failed save leaves the
    // list without it while the file still has it.
    if (auto saved = save_servers(s.servers); !saved) return reject(to_command_error(saved.error()));
  }
  // The token key "agent-token:<id>" is the same one the opening and login paths read.
  if (auto removed = s.secrets->remove(fmt::format("agent-token:{}", id)); !removed)
    return reject(to_command_error(removed.error()));
  // Last: a window that goes without a leave ends the program, which must not
  // cut the forgetting short.
  if (auto* app = app_of_call(call); app && label && app->window_exists(*label)) app->window_close(*label);
  return Json(nullptr);
}

}  // namespace

void close_open_server(ServerState& state, const std::string& server_id, std::optional<std::uint64_t> window) {
  OpenServer entry;
  {
    std::lock_guard lock(state.open_servers_lock);
    auto it = state.open_servers.find(server_id);
    if (it == state.open_servers.end()) return;
    // With a window given, an entry that a newer opening has put under the same id is left alone.
    if (window && it->second.window != *window) return;
    // Moving the entry out lets the disconnect run after the lock is released.
    entry = std::move(it->second);
    state.open_servers.erase(it);
  }
  if (entry.session) entry.session->disconnect();
  entry.session.reset();
  entry.forward.reset();
}

std::optional<std::string> read_active_server(const std::filesystem::path& path) {
  // A server id is a host and a port; anything near this size is not one.
  auto bytes = read_file_capped(path, 64 * 1024);
  if (!bytes) return std::nullopt;
  std::string_view text = *bytes;
  if (!is_valid_utf8(text)) return std::nullopt;
  // For example "  host:22\n" becomes "host:22"; text that is all blanks gives none, as does
  // invalid UTF-8.
  text = trim_unicode_space(text);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

void write_active_server(const std::filesystem::path& path, std::string_view server_id) {
  std::error_code ignored;
  // Directory errors are ignored and the write result is discarded, so a failed write leaves any
  // earlier file as it was.
  std::filesystem::create_directories(path.parent_path(), ignored);
  (void)write_atomic(path, server_id);
}

void register_server_commands(CommandRegistry& registry) {
  registry.add("servers_list", CommandMode::Task, servers_list);
  registry.add("server_active", CommandMode::Task, server_active);
  registry.add("server_close", CommandMode::Task, server_close);
  registry.add("server_leave", CommandMode::Task, server_leave);
  registry.add("server_forget", CommandMode::Task, server_forget);
}

}  // namespace qv
