#pragma once
// Every component error a page can receive, turned into its CommandError: the
// codes live here (the SSH layer's beside its error) and nowhere else, the texts
// are the components' own.
#include "agent_client/server_error.hpp"
#include "command/command_error.hpp"
#include "installer/install_error.hpp"
#include "ssh/ssh_command_error.hpp"
#include "state/appearance_file.hpp"
#include "state/errors.hpp"

namespace qv {

CommandError to_command_error(const SecretError& e);
CommandError to_command_error(const DeviceKeyError& e);
CommandError to_command_error(const ServerError& e);
CommandError to_command_error(const ServersStoreError& e);
CommandError to_command_error(const InstallError& e);
CommandError to_command_error(const AppearanceFileError& e);

}  // namespace qv
