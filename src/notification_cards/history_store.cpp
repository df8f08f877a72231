/*
 * Keeps the history file of one process and the in-memory Host in step. open_history_store must
 * run first: it derives the ".pending" and ".lock" siblings, takes the lock without waiting and
 * loads the document. A load failure still yields a Host, empty and marked invalid, which
 * snapshot_history and store_document then refuse, so that file is never overwritten.
 * store_document raises the revision only after a successful write, so each save must carry the
 * revision its caller last saw.
 */
#include "notification_cards/history_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <system_error>

#include "base/atomic_write.hpp"
#include "state/file_helpers.hpp"

namespace qv::notification_cards {

namespace {

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::filesystem::path with_extension(std::filesystem::path p, const char* extension) {
  return p.replace_extension(extension);
}

}  // namespace

std::expected<Host, NoticeError> open_history_store(const std::filesystem::path& history_path) {
  auto pending = with_extension(history_path, "pending");
  auto lock = with_extension(history_path, "lock");
  // A history already named "x.pending" gives "x.pending" again, so the temporary write would land
  // on the history itself; the same holds for ".lock".
  if (same_path(pending, history_path) || same_path(lock, history_path))
    return std::unexpected(NoticeError::StorageUnavailable);
  auto dir = history_path.parent_path();
  // A bare name such as "history.json" has an empty parent and is refused.
  if (dir.empty()) return std::unexpected(NoticeError::StorageUnavailable);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(NoticeError::StorageUnavailable);

  UniqueFd lock_fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (lock_fd.get() < 0) return std::unexpected(NoticeError::StorageUnavailable);
  // LOCK_NB makes a second process fail at once with StorageBusy instead of waiting; the lock
  // lasts as long as lock_file stays open in the Host.
  if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(NoticeError::StorageBusy);

  Host host;
  host.path = history_path;
  if (auto loaded = load_history(history_path)) {
    host.document = std::move(*loaded);
  } else {
    host.document = empty_document();
    host.invalid = true;
  }
  // Ids already delivered are rebuilt from the loaded history, so notices saved before a restart
  // are not handed to the desktop again.
  host.delivered = delivered_ids(host.document.history);
  host.lock_file = std::move(lock_fd);
  return host;
}

std::expected<LoadedHistory, NoticeError> snapshot_history(const Host& host) {
  if (host.invalid) return std::unexpected(NoticeError::InvalidHistory);
  return LoadedHistory{host.revision, host.document};
}

void mark_delivered(Host& host, std::string_view id) {
  if (find_notice(host.document.history, id)) host.delivered.emplace(id);
}

std::expected<LoadedHistory, NoticeError> store_document(Host& host, std::uint64_t revision, const Document& document) {
  if (host.invalid) return std::unexpected(NoticeError::InvalidHistory);
  // With host.revision 3, a save carrying 3 is stored and the revision becomes 4; a second save
  // still carrying 3 gets StaleHistory.
  if (revision != host.revision) return std::unexpected(NoticeError::StaleHistory);
  if (auto ok = validate_document(document); !ok) return std::unexpected(ok.error());
  std::string bytes = encode_document(document);
  // The encoded size is checked before writing, so an oversized document never reaches disk.
  if (bytes.size() > kMaxHistoryBytes) return std::unexpected(NoticeError::InvalidHistory);
  if (!write_atomic_via(host.path, with_extension(host.path, "pending"), bytes, 0600))
    return std::unexpected(NoticeError::StorageUnavailable);

  auto saved = delivered_ids(document.history);
  // Delivered ids are kept only for notices still saved; a notice removed and later saved again
  // under the same id can be delivered once more.
  std::erase_if(host.delivered, [&](const std::string& id) { return !saved.contains(id); });
  host.document = document;
  host.revision = revision + 1;
  return LoadedHistory{host.revision, host.document};
}

}  // namespace qv::notification_cards
