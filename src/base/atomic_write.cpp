#include "base/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <atomic>
#include <cerrno>
#include <cstdint>

#include "base/unique_fd.hpp"

namespace qv {

namespace {

std::atomic<std::uint64_t> temp_counter{0};

std::error_code last_error() { return {errno, std::system_category()}; }

std::expected<void, std::error_code> fsync_retry(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(last_error());
  }
  return {};
}

// Unlinks a temporary file of ours unless the replacement went through.
struct TempGuard {
  const std::filesystem::path& path;
  bool keep = false;
  ~TempGuard() {
    if (!keep) ::unlink(path.c_str());
  }
};

// Creates `tmp` (never reusing a file), writes and flushes `data`, renames it
// over `path` and flushes the directory, so a power cut brings back the old or
// the new content but never undoes a save that answered success. Whatever
// fails, no temporary file is left.
std::expected<void, std::error_code> replace_through(const std::filesystem::path& tmp,
                                                     const std::filesystem::path& path, std::string_view data,
                                                     mode_t mode) {
  UniqueFd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!f.valid()) return std::unexpected(last_error());
  TempGuard created{tmp};
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(f.get(), data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (w == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    done += static_cast<std::size_t>(w);
  }
  if (auto r = fsync_retry(f.get()); !r) return r;
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(f.release()) != 0 && errno != EINTR) return std::unexpected(last_error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(last_error());
  created.keep = true;
  std::filesystem::path dir = path.parent_path();
  UniqueFd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The file is in place by now; a directory that cannot be flushed does not undo that.
  if (d.valid()) (void)fsync_retry(d.get());
  return {};
}

}  // namespace

std::expected<void, std::error_code> write_atomic(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path dir = path.parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec);
  }
  std::uint64_t n = temp_counter.fetch_add(1);
  std::string name = path.filename().string() + fmt::format(".{}-{}.tmp", ::getpid(), n);
  return replace_through(dir / name, path, data, 0666);
}

std::expected<void, std::error_code> write_atomic_via(const std::filesystem::path& path,
                                                      const std::filesystem::path& temp, std::string_view data,
                                                      unsigned mode) {
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  return replace_through(temp, path, data, static_cast<mode_t>(mode));
}

}  // namespace qv
