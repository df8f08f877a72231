#pragma once
#include <expected>
#include <string>

#include "command/registry.hpp"
#include "state/errors.hpp"
#include "state/secret.hpp"

namespace qv {

// 32 random bytes as 64 lower-case hex digits.
std::expected<SecretString, DeviceKeyError> new_agent_token();

// The server password as an Argon2id PHC string (m=19456, t=2, p=1, 16-byte salt, 32-byte hash).
std::expected<std::string, DeviceKeyError> hash_server_password(const SecretString& password);

void register_install_agent_command(CommandRegistry& registry);

}  // namespace qv
