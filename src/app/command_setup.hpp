#pragma once
#include <expected>
#include <string>

#include "command/managed_state.hpp"
#include "command/registry.hpp"

namespace qv::app {

// The managed states the application commands take, built as the setup hook
// builds them (configuration and data directories from the environment). A
// failure is the text that stops the start. The appearance conversion is not
// part of it: the setup hook runs that earlier, with main's theme.
// any thread (no windows are touched)
std::expected<void, std::string> manage_command_states(ManagedState& states);

// The setup hook's command steps for a process without windows: the
// appearance conversion with main's theme unknown, then the command states.
// main thread of such a process
std::expected<void, std::string> set_up_commands_without_window(ManagedState& states);

// Every application command, by name.
void register_application_commands(CommandRegistry& registry);

}  // namespace qv::app
