/*
 * Maps server ids to windows in ServerState under windows_lock, with windows_settled waking the
 * threads that wait. An opening first claims a slot, which stays unmade while its window is being
 * created. Other claims and lookups for the same id wait until settle_server_window marks the slot
 * made or erases it. A leave marks made slots as left, so the later window-gone call can report
 * that a leave closed them. Window numbers come from the windows_opened counter, so a settle or
 * gone call naming an older window of the same id changes nothing.
 */
#include "commands/servers/window_registry.hpp"

#include <sodium.h>

#include <algorithm>

#include <fmt/format.h>

namespace qv {

namespace {

std::string slug(std::string_view id) {
  std::string out = "server-";
  // Per character, not per byte: a multi-byte UTF-8 sequence is one "-".
  for (std::size_t i = 0; i < id.size();) {
    unsigned char c = static_cast<unsigned char>(id[i]);
    // Sequence length from the UTF-8 lead byte: 0xxxxxxx gives one byte, 110xxxxx two, 1110xxxx
    // three and 11110xxx four; a continuation or invalid byte counts as one. For example "é" (C3
    // A9) has len 2 and becomes one "-".
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (len == 1 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      out += static_cast<char>(c);
    else out += '-';
    // Clamped so that a sequence cut short at the end of the id cannot step past its size.
    i += std::min(len, id.size() - i);
  }
  return out;
}

// Waits until no opening of the server is under way; then its slot, or none.
std::map<std::string, ServerWindowSlot>::iterator settled_slot(std::unique_lock<std::mutex>& lock, ServerState& state,
                                                               const std::string& server_id) {
  // The predicate is checked again under the lock after each wakeup. An absent or made slot ends
  // the wait; an unmade one means another opening is still creating its window.
  state.windows_settled.wait(lock, [&] {
    auto it = state.windows.find(server_id);
    return it == state.windows.end() || it->second.made;
  });
  return state.windows.find(server_id);
}

}  // namespace

std::string server_window_label(std::string_view server_id, const std::function<bool(const std::string&)>& taken) {
  const std::string label = slug(server_id);
  // On a collision, the first 4 bytes of the SHA-256 of the raw id are appended as 8 hex digits,
  // so ids that slug alike, such as "a.b" and "a_b", get separate labels.
  if (!taken(label)) return label;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(server_id.data()), server_id.size());
  char hex[9];
  sodium_bin2hex(hex, sizeof hex, digest, 4);
  const std::string hashed = fmt::format("{}-{}", label, hex);
  std::string candidate = hashed;
  // Counts from 2: "label-hash" is tried first, then "label-hash-2", "label-hash-3" and so on
  // until taken answers false.
  for (int n = 2; taken(candidate); ++n) candidate = fmt::format("{}-{}", hashed, n);
  return candidate;
}

WindowClaim claim_server_window(ServerState& state, const std::string& server_id) {
  std::unique_lock lock(state.windows_lock);
  if (auto it = settled_slot(lock, state, server_id); it != state.windows.end())
    return {it->second.label, it->second.window, true};
  ServerWindowSlot slot;
  // Taken means that any slot, made or still opening, has the label; the check runs under
  // windows_lock, so two claims cannot pick the same label.
  slot.label = server_window_label(server_id, [&](const std::string& label) {
    return std::ranges::any_of(state.windows, [&](const auto& entry) { return entry.second.label == label; });
  });
  // Pre-increment: window numbers start at 1, which keeps 0 as the WindowClaim default.
  slot.window = ++state.windows_opened;
  WindowClaim claim{slot.label, slot.window, false};
  state.windows.emplace(server_id, std::move(slot));
  return claim;
}

void settle_server_window(ServerState& state, const std::string& server_id, std::uint64_t window, bool made) {
  {
    std::lock_guard lock(state.windows_lock);
    auto it = state.windows.find(server_id);
    if (it != state.windows.end() && it->second.window == window) {
      if (made) it->second.made = true;
      else state.windows.erase(it);
    }
  }
  // Notifies after the lock is released, even when nothing changed; waiters just check their
  // predicate again.
  state.windows_settled.notify_all();
}

std::optional<std::string> server_window_of(ServerState& state, const std::string& server_id) {
  std::unique_lock lock(state.windows_lock);
  auto it = settled_slot(lock, state, server_id);
  if (it == state.windows.end()) return std::nullopt;
  return it->second.label;
}

std::vector<std::string> leave_server_windows(ServerState& state) {
  std::vector<std::string> labels;
  std::lock_guard lock(state.windows_lock);
  for (auto& [id, slot] : state.windows) {
    // Slots still being opened are neither marked nor listed.
    if (!slot.made) continue;
    slot.left = true;
    labels.push_back(slot.label);
  }
  return labels;
}

bool server_window_left(ServerState& state, std::string_view label) {
  std::lock_guard lock(state.windows_lock);
  return std::ranges::any_of(state.windows,
                             [&](const auto& entry) { return entry.second.left && entry.second.label == label; });
}

bool server_window_gone(ServerState& state, const std::string& server_id, std::uint64_t window) {
  bool left = false;
  {
    std::lock_guard lock(state.windows_lock);
    auto it = state.windows.find(server_id);
    if (it == state.windows.end() || it->second.window != window) return false;
    left = it->second.left;
    // Erasing frees the label and lets waiting claims create a new window for the id.
    state.windows.erase(it);
  }
  state.windows_settled.notify_all();
  return left;
}

}  // namespace qv
