#pragma once
// Which window belongs to which server: a label is chosen once, when an
// opening claims it, and the window is found by its server's id from then on,
// whatever happens to the server list meanwhile.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/servers/state.hpp"

namespace qv {

// "server-" and the id with every character that is not an ASCII letter or
// digit replaced by one "-"; when `taken` says another window has that label,
// "-" and a short hash of the id follow (and a count, should that be taken too).
std::string server_window_label(std::string_view server_id, const std::function<bool(const std::string&)>& taken);

// What an opening finds: the server's window, or a new label claimed for it.
struct WindowClaim {
  std::string label;
  std::uint64_t window = 0;
  bool existing = false;
};

// Waits while another opening of the server is under way, then answers the
// server's window, or claims a label no other window has. Never on the main
// thread (the wait may be long). any other thread
WindowClaim claim_server_window(ServerState& state, const std::string& server_id);
// The opening `window` made its window, or gave up (then its claim goes);
// wakes the openings waiting for it. any thread
void settle_server_window(ServerState& state, const std::string& server_id, std::uint64_t window, bool made);
// The label of the server's window once no opening of it is under way; none
// when it has no window. Never on the main thread. any other thread
std::optional<std::string> server_window_of(ServerState& state, const std::string& server_id);
// Marks every server window as closed by a leave and answers their labels. any thread
std::vector<std::string> leave_server_windows(ServerState& state);
// Whether the window `label` is one that a leave closes. any thread
bool server_window_left(ServerState& state, std::string_view label);
// The window `window` of the server is gone: forgets it and answers whether a
// leave closed it. any thread
bool server_window_gone(ServerState& state, const std::string& server_id, std::uint64_t window);

}  // namespace qv
