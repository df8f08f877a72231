#pragma once
#include <cstdint>
#include <string>

namespace qv {

// Where to connect, as the page sends it and as the server list stores it:
// the host exactly as typed (spaces, capitals, IPv6 brackets and all).
struct SshTarget {
  std::string host;
  std::uint16_t port = 22;
  std::string user;
  bool operator==(const SshTarget&) const = default;
};

}  // namespace qv
