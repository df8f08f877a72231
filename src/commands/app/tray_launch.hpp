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

// From XDG_CURRENT_DESKTOP; reads the environment on every call. any thread
bool tray_available();
// The rule itself, for a given XDG_CURRENT_DESKTOP value (none: unset).
bool tray_available_for(const char* current_desktop);

// tray_launch
void register_tray_launch_command(CommandRegistry& registry);

}  // namespace qv::app
