#include "app/command_setup.hpp"

namespace qv::app {

std::expected<void, std::string> manage_command_states(ManagedState& states) {
  (void)states;
  return {};
}

void register_application_commands(CommandRegistry& registry) { (void)registry; }

}  // namespace qv::app
