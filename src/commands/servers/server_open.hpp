#pragma once
#include "command/registry.hpp"

namespace qv {

// server_open
void register_server_open_command(CommandRegistry& registry);

}  // namespace qv
