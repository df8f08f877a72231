#pragma once
#include <chrono>
#include <cstdint>

namespace qv {

// The one read-only settings record every connection gets. Values libssh cannot
// take (group-exchange sizes, channel message buffer) are not here; the
// inactivity limit, the keep-alives and the receive window are applied by the
// session driver.
struct SshClientSettings {
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds auth_timeout{15'000};
  std::uint64_t rekey_bytes = 1'073'741'824;
  std::uint32_t rekey_seconds = 3600;
  std::chrono::milliseconds inactivity_limit{300'000};
  // A link that dies silently would otherwise hang for the kernel's TCP retries
  // (~15 min): while the session carries a forward or a channel, the server is
  // asked for an answer after each interval in which it sent nothing, and after
  // this many unanswered requests the session is lost.
  std::chrono::milliseconds keepalive_interval{15'000};
  int keepalive_count = 3;
  std::uint32_t channel_window = 2'097'152;
  // On, unlike Nagle's default: every forwarded connection would otherwise wait
  // ~40 ms per round trip for delayed ACKs.
  bool tcp_nodelay = true;
};

}  // namespace qv
