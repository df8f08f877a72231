#pragma once
#include <expected>
#include <string>

#include "command/managed_state.hpp"
#include "command/registry.hpp"

namespace qv::app {

// The managed states the application commands take, built as the setup hook
// builds them (configuration and data directories from the environment). A
// failure is the text that stops the start.
// any thread (no windows are touched)
std::expected<void, std::string> manage_command_states(ManagedState& states);

// Every application command, by name.
void register_application_commands(CommandRegistry& registry);

}  // namespace qv::app
