/*
 * Keeps the page's logins in a map under one mutex and sweeps idle ones lazily. register_entry and
 * get first call idle_sessions with the lock held; it unlinks each slot last used at least
 * kIdleLimit ago and returns those entries. close_idle_sessions then disconnects them after the
 * lock is released. remove unlinks one slot the same way. No driver call is made while the
 * registry lock is held.
 */
#include "ssh/sessions.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace qv {

std::vector<std::shared_ptr<SshSessionEntry>> SshSessions::idle_sessions(Clock::time_point now) {
  std::vector<std::string> ids;
  for (const auto& [id, slot] : sessions_) {
    // A stamp later than now is skipped, so the subtraction below never goes negative; such a slot
    // waits for a later sweep.
    if (slot.last_use > now) continue;
    // The cast truncates to whole seconds, so a slot last used 1800 s ago is swept and one used
    // 1799.9 s ago is not.
    if (std::chrono::duration_cast<std::chrono::seconds>(now - slot.last_use) >= kIdleLimit) ids.push_back(id);
  }
  std::vector<std::shared_ptr<SshSessionEntry>> swept;
  // Ids are gathered first and erased in a second pass, so the map is never changed while it is
  // being iterated.
  for (const auto& id : ids) {
    auto it = sessions_.find(id);
    swept.push_back(std::move(it->second.entry));
    sessions_.erase(it);
  }
  return swept;
}

void SshSessions::close_idle_sessions(std::vector<std::shared_ptr<SshSessionEntry>> swept) {
  for (auto& entry : swept) {
    std::fputs("SSH-сессию давно не трогали, закрываем\n", stderr);
    if (entry->session) entry->session->disconnect();
    // This drops only the sweep's reference; the entry, and with it the password, goes once no
    // caller of get still holds it.
    entry.reset();
  }
}

std::string SshSessions::register_entry(SshSessionEntry entry) {
  // fetch_add returns the old counter, 0 on the first call, so ids start at ssh-1. The atomic lets
  // the id be made before the lock is taken.
  std::string id = fmt::format("ssh-{}", next_id_.fetch_add(1) + 1);
  std::vector<std::shared_ptr<SshSessionEntry>> swept;
  {
    std::lock_guard lock(mutex_);
    // The new slot is stamped just before the sweep reads the clock again, so the sweep right
    // after it never removes it.
    sessions_.insert_or_assign(id, Slot{std::make_shared<SshSessionEntry>(std::move(entry)), now_()});
    swept = idle_sessions(now_());
  }
  close_idle_sessions(std::move(swept));
  return id;
}

std::expected<std::shared_ptr<SshSessionEntry>, SshError> SshSessions::get(const std::string& id) {
  std::shared_ptr<SshSessionEntry> found;
  std::vector<std::shared_ptr<SshSessionEntry>> swept;
  {
    std::lock_guard lock(mutex_);
    auto now = now_();
    // The sweep runs before the lookup, so an id that has been idle past the limit is closed and
    // reported as not found instead of being revived.
    swept = idle_sessions(now);
    if (auto it = sessions_.find(id); it != sessions_.end()) {
      it->second.last_use = now;
      found = it->second.entry;
    }
  }
  close_idle_sessions(std::move(swept));
  if (!found) return std::unexpected(SshError::session_not_found());
  return found;
}

void SshSessions::remove(const std::string& id) {
  std::shared_ptr<SshSessionEntry> taken;
  {
    std::lock_guard lock(mutex_);
    if (auto it = sessions_.find(id); it != sessions_.end()) {
      taken = std::move(it->second.entry);
      sessions_.erase(it);
    }
  }
  // The disconnect runs after the lock is released; an unknown id does nothing at all.
  if (taken && taken->session) taken->session->disconnect();
}

}  // namespace qv
