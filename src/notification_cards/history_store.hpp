#pragma once
// The stored history of one process: "history.json" with its lock held for
// the life of the process, the revision of this process's saves and the ids
// already handed to the desktop.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "base/unique_fd.hpp"
#include "notification_cards/document.hpp"
#include "notification_cards/guarded.hpp"

namespace qv::notification_cards {

struct Host {
  std::filesystem::path path;  // "history.json"
  Document document;
  std::uint64_t revision = 0;
  std::set<std::string, std::less<>> delivered;
  UniqueFd lock_file;  // "history.lock", locked; closing it drops the lock
  bool invalid = false;
};

using HostState = Guarded<Host>;

// Creates the directory of `history_path`, takes "history.lock" beside it
// (exclusive, without waiting) and loads the history. A damaged history gives
// an empty, invalid Host, not an error.
// any thread
std::expected<Host, NoticeError> open_history_store(const std::filesystem::path& history_path);

// with the Host lock held
std::expected<LoadedHistory, NoticeError> snapshot_history(const Host& host);
void mark_delivered(Host& host, std::string_view id);

// The stored part of a save: the revision check, validation, the durable write
// through "history.pending" and the state update. Nothing changes on failure.
// with the Host lock held
std::expected<LoadedHistory, NoticeError> store_document(Host& host, std::uint64_t revision, const Document& document);

}  // namespace qv::notification_cards
