#pragma once
// What a choice in the tray menu does, and bringing the application forward.
#include <optional>
#include <string>
#include <vector>

#include "command/registry.hpp"
#include "shell/app_handle.hpp"

namespace qv::app {

// main thread. `checked`: the state asked for (none toggles); choices from the
// native menu may ask the page before quitting.
void tray_activate_item(shell::AppHandle& app, const std::string& id, std::optional<bool> checked,
                        bool from_native_menu);

// main thread: a click in the native menu, by the entry's native id
void on_tray_menu_event(shell::AppHandle& app, const std::string& native_id);

// any thread: a server window, else "main": un-minimised, shown, focused
void show_app_window(shell::AppHandle& app);
// any thread: "main" only
void show_main_window(shell::AppHandle& app);

// A later launch of the program: its arguments change nothing here.
void single_instance_callback(shell::AppHandle& app, std::vector<std::string> args, std::string cwd);

// tray_select, tray_quit, notifications_exit_held
void register_tray_action_commands(CommandRegistry& registry);

}  // namespace qv::app
