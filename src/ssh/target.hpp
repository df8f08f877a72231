#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include "ssh/ssh_error.hpp"

namespace qv {

// Where to connect, as the page sends it and as the server list stores it:
// the host exactly as typed (spaces, capitals, IPv6 brackets and all).
struct SshTarget {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  bool operator==(const SshTarget&) const = default;
};

// The first bad field ("host", "port", "user") as InvalidTarget.
std::expected<void, SshError> validate_target(const SshTarget& target);

// The server id "host:port": host trimmed, ASCII letters lower-cased, brackets kept.
std::string known_host_key(const SshTarget& target);

// The host as dialled: trimmed, leading "[" and trailing "]" removed.
std::string dial_host(const SshTarget& target);

}  // namespace qv
