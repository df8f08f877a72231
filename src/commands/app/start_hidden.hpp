#pragma once
// Whether the page asked to stay hidden at start.
#include "command/registry.hpp"

namespace qv::app {

// The process-wide start-hidden flag. any thread
bool start_hidden();
void set_start_hidden(bool hidden);

// app_start_hidden
void register_start_hidden_command(CommandRegistry& registry);

}  // namespace qv::app
