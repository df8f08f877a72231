#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ssh/session.hpp"
#include "ssh/ssh_error.hpp"
#include "state/secret.hpp"

namespace qv {

// One login kept for the page: the session and, for a password login, the
// password (wiped when the entry is released).
struct SshSessionEntry {
  std::optional<SecretString> password;
  std::shared_ptr<SshSession> session;
};

// The page's logins by id "ssh-<n>". Entries unused for 1800 s or more are closed
// by the next register or get; there is no timer.
class SshSessions {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  static constexpr std::chrono::seconds kIdleLimit{1800};

  explicit SshSessions(Now now = [] { return Clock::now(); }) : now_(std::move(now)) {}

  // any thread
  std::string register_entry(SshSessionEntry entry);
  // any thread; stamps the entry's last use
  std::expected<std::shared_ptr<SshSessionEntry>, SshError> get(const std::string& id);
  // any thread; an unknown id is not an error
  void remove(const std::string& id);

 private:
  struct Slot {
    std::shared_ptr<SshSessionEntry> entry;
    Clock::time_point last_use;
  };
  // with the mutex held
  std::vector<std::shared_ptr<SshSessionEntry>> idle_sessions(Clock::time_point now);
  static void close_idle_sessions(std::vector<std::shared_ptr<SshSessionEntry>> swept);

  Now now_;
  std::mutex mutex_;
  std::unordered_map<std::string, Slot> sessions_;
  std::atomic<std::uint64_t> next_id_{0};
};

}  // namespace qv
