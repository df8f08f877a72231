#pragma once
// The application's own update on Linux: none is ever offered.
#include "command/registry.hpp"

namespace qv::app {

// Holds nothing the commands read; its presence is what they take.
struct AppUpdateState {};

// app_update_check, app_update_later, app_update_install
void register_app_update_commands(CommandRegistry& registry);

}  // namespace qv::app
