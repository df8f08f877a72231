#pragma once
// The rejection a page receives for an SSH failure; kept with the error, since
// the preflight report names these codes too.
#include "command/command_error.hpp"
#include "ssh/ssh_error.hpp"

namespace qv {

CommandError to_command_error(const SshError& e);

}  // namespace qv
