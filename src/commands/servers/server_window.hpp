#pragma once
// A server window's handlers: the navigation filter, the page-load handler and
// the clean-up when the window is gone.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "commands/servers/state.hpp"
#include "shell/app_handle.hpp"

namespace qv {

// Only http://127.0.0.1:<local_port>/…: no other host (not even one that
// resolves to the loopback), scheme, or port, and not an address without a port.
bool allow_server_navigation(std::uint16_t local_port, std::string_view url);

// main thread: a page of the server window finished loading: show it and hide
// "main", unless the program was asked to start hidden.
void on_server_page_load(shell::AppHandle& app, const std::string& label);

// main thread: the server window `window` is gone. After a leave "main" comes
// back and hears "server-left"; otherwise the program is asked to end. The
// window's own open entry is closed off the main thread either way.
void on_server_window_destroyed(const std::shared_ptr<shell::AppHandle>& app, const std::shared_ptr<ServerState>& state,
                                const std::string& server_id, std::uint64_t window);

}  // namespace qv
