#pragma once
// Whether the desktop shows tray icons, and how the process was started.
#include <string>
#include <string_view>
#include <vector>

#include "command/registry.hpp"

namespace qv::app {

// The process's arguments, the program path included; managed at start.
struct LaunchArguments {
  std::vector<std::string> args;
};

// Managed by the tray plug-in once its icon is made. Without an icon (no
// indicator library, no place for its picture, no tray plug-in) nothing of
// the program shows in a tray, whatever the desktop.
struct TrayIconMade {};

// Whether the program lives in a tray: its icon was made and the desktop
// shows tray icons (XDG_CURRENT_DESKTOP, read on every call). any thread
bool tray_available(const ManagedState& states);
// The desktop's part, for a given XDG_CURRENT_DESKTOP value (none: unset).
bool tray_available_for(const char* current_desktop);

// tray_launch
void register_tray_launch_command(CommandRegistry& registry);

}  // namespace qv::app
