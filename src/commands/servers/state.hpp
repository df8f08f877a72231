#pragma once
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "agent_client/agent_client.hpp"
#include "commands/servers/store.hpp"
#include "ssh/session.hpp"
#include "ssh/tunnel.hpp"
#include "state/secret_store.hpp"

namespace qv {

// A server whose window is open: the only long-lived owner of its SSH session
// and of the forward to its agent.
struct OpenServer {
  sockaddr_in local_address{};
  std::unique_ptr<Tunnel> forward;  // the accept loop; dropping it stops accepting
  std::shared_ptr<SshSession> session;
  std::uint16_t local_port = 0;
  // The window this entry was opened for: its clean-up removes only its own entry.
  std::uint64_t window = 0;
};

// A server's window from the moment an opening claims its label until the
// window is gone: the label stays the same for the window's whole life.
struct ServerWindowSlot {
  std::string label;
  std::uint64_t window = 0;  // the opening that claimed it
  bool made = false;         // false while that opening is under way
  bool left = false;         // a leave closes it: its end brings "main" back
};

// The server commands' managed state, made once at start-up. Locks here are
// never held two at a time or across network waits.
struct ServerState {
  std::filesystem::path active_server_path;
  std::shared_ptr<SecretStore> secrets;

  std::mutex servers_lock;  // the server list lock
  ServersStore servers;

  std::mutex open_servers_lock;
  std::map<std::string, OpenServer> open_servers;
  std::atomic<std::uint64_t> windows_opened{0};

  // Server id -> its window. Never held with another lock or across a call to the window layer.
  std::mutex windows_lock;
  std::condition_variable windows_settled;  // an opening made its window or gave up
  std::map<std::string, ServerWindowSlot> windows;

  // A leave is in progress: closing a server window is let through, and the
  // next server window destroyed brings "main" back instead of ending the program.
  std::atomic<bool> leave_requested{false};

  // How long one exchange with an agent may take.
  AgentDeadlines agent_deadlines;
};

}  // namespace qv
