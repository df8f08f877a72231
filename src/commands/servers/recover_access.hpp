#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "command/registry.hpp"
#include "state/secret.hpp"

namespace qv {

// The recovery request: a head without a token, and the body
// {"password":"…"} with the password JSON-escaped, held as a secret.
std::string recover_request_head(std::uint16_t local_port, std::size_t body_length);
SecretString recover_request_body(const SecretString& password);

// Why the agent refused: the text member "code" of a JSON object body, else
// "SERVER_PASSWORD_WRONG".
std::string recover_error_code(std::string_view body);

// The token of a 200 answer ({"token": …}, other members ignored; a one-element
// array holding it is read too). The error is the reader's text with its position.
std::expected<SecretString, std::string> read_recovered_token(std::string_view body);

// A token is later written into request heads: 1 to 512 bytes of printable
// ASCII without blanks.
bool acceptable_agent_token(std::string_view token);

// server_recover_access
void register_recover_access_command(CommandRegistry& registry);

}  // namespace qv
