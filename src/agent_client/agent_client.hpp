#pragma once
// The agent's HTTP API through the local forward: one request per connection,
// heads from fixed templates, every answer read strictly and within a deadline.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "agent_client/server_error.hpp"
#include "ssh/ssh_error.hpp"
#include "state/secret.hpp"

namespace qv {

// An answer of the agent: the status line's code and everything after the
// first empty line. The body may carry a token (recovery): it is wiped with it.
struct AgentReply {
  std::uint16_t status = 0;
  SecretString body;
};

// How long one exchange may take, from its start to the end of the answer.
struct AgentDeadlines {
  std::chrono::milliseconds without_body{60'000};
  std::chrono::milliseconds with_body{600'000};
};

// The request heads; each carries the token, so each is a secret.
SecretString health_request(std::uint16_t local_port, std::string_view token);
SecretString entry_code_request(std::uint16_t local_port, std::string_view token);
SecretString agent_update_request(std::uint16_t local_port, std::string_view token, std::string_view sha256_hex,
                                  std::uint64_t body_length);

// One exchange with 127.0.0.1:<local_port>: the head, then the body when there
// is one, then the answer to the end of the stream (at most 73,727 bytes kept).
// Holds its connection only while it runs. any thread (blocks)
std::expected<AgentReply, SshError> agent_request(std::uint16_t local_port, std::string_view head,
                                                  std::string_view body, const AgentDeadlines& deadlines = {});

// The answer's bytes as read: decoded as UTF-8 (invalid sequences become
// U+FFFD), cut at the first empty line, the status from the status line's
// second piece. Nothing else of the head is looked at.
std::expected<AgentReply, SshError> parse_agent_answer(std::string_view raw);

// The version in a health answer: the text after the first "\"version\":\"" up
// to the next double quote; none when absent or empty.
std::optional<std::string> parse_agent_version(std::string_view body);

std::expected<std::string, ServerError> agent_version_error(std::optional<std::string> version);

// The entry code of an entry-code answer, or why there is none.
std::expected<std::string, ServerError> parse_entry_code_answer(std::uint16_t status, std::string_view body);

}  // namespace qv
