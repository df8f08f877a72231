#include "notification_cards/history_store.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace qv::notification_cards {

namespace {

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::filesystem::path with_extension(std::filesystem::path p, const char* extension) {
  return p.replace_extension(extension);
}

bool unlink_unless_missing(const std::filesystem::path& p) { return ::unlink(p.c_str()) == 0 || errno == ENOENT; }

bool write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool sync_fd(int fd) {
  while (::fsync(fd) != 0)
    if (errno != EINTR) return false;
  return true;
}

// Writes `bytes` to `pending` as a new 0600 file, flushed to disk, and renames
// it over `target`; on failure nothing but `target`'s old content remains.
bool replace_through_pending(const std::filesystem::path& pending, const std::filesystem::path& target,
                             std::string_view bytes) {
  if (!unlink_unless_missing(pending)) return false;
  bool ok = false;
  {
    UniqueFd fd(::open(pending.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) return false;
    ok = write_all(fd.get(), bytes) && sync_fd(fd.get());
  }
  if (ok) ok = ::rename(pending.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(pending.c_str());
  return ok;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Host, NoticeError> open_history_store(const std::filesystem::path& history_path) {
  auto pending = with_extension(history_path, "pending");
  auto lock = with_extension(history_path, "lock");
  if (same_path(pending, history_path) || same_path(lock, history_path))
    return std::unexpected(NoticeError::StorageUnavailable);
  auto dir = history_path.parent_path();
  if (dir.empty()) return std::unexpected(NoticeError::StorageUnavailable);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(NoticeError::StorageUnavailable);

  UniqueFd lock_fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (lock_fd.get() < 0) return std::unexpected(NoticeError::StorageUnavailable);
  if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(NoticeError::StorageBusy);

  Host host;
  host.path = history_path;
  if (auto loaded = load_history(history_path)) {
    host.document = std::move(*loaded);
  } else {
    host.document = empty_document();
    host.invalid = true;
  }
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

std::expected<LoadedHistory, NoticeError> store_document(Host& host, std::uint64_t revision,
                                                         const Document& document) {
  if (host.invalid) return std::unexpected(NoticeError::InvalidHistory);
  if (revision != host.revision) return std::unexpected(NoticeError::StaleHistory);
  if (auto ok = validate_document(document); !ok) return std::unexpected(ok.error());
  std::string bytes = encode_document(document);
  if (bytes.size() > kMaxHistoryBytes) return std::unexpected(NoticeError::InvalidHistory);
  if (!replace_through_pending(with_extension(host.path, "pending"), host.path, bytes))
    return std::unexpected(NoticeError::StorageUnavailable);

  auto saved = delivered_ids(document.history);
  std::erase_if(host.delivered, [&](const std::string& id) { return !saved.contains(id); });
  host.document = document;
  host.revision = revision + 1;
  return LoadedHistory{host.revision, host.document};
}

}  // namespace qv::notification_cards
