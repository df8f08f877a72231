#pragma once
#include <atomic>
#include <filesystem>
#include <mutex>

#include "commands/servers/store.hpp"

namespace qv {

// The server commands' managed state, made once at start-up.
// The open servers, the leave flag and the secret store join it with the
// server commands; locks here are never held two at a time or across network waits.
struct ServerState {
  std::filesystem::path active_server_path;
  std::atomic<bool> leaving{false};  // a leave is in progress: closing a server window is not held

  std::mutex servers_lock;  // the server list lock
  ServersStore servers;
};

}  // namespace qv
