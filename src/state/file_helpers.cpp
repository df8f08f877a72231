#include "state/file_helpers.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

namespace qv {

namespace {

std::atomic<std::uint64_t> temp_counter{0};

std::error_code last_error() { return {errno, std::system_category()}; }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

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
  Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode)};
  if (f.fd < 0) return std::unexpected(last_error());
  TempGuard created{tmp};
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t w = ::write(f.fd, data.data() + done, data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (w == 0) return std::unexpected(std::make_error_code(std::errc::io_error));
    done += static_cast<std::size_t>(w);
  }
  if (auto r = fsync_retry(f.fd); !r) return r;
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(f.release()) != 0 && errno != EINTR) return std::unexpected(last_error());
  if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(last_error());
  created.keep = true;
  std::filesystem::path dir = path.parent_path();
  Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // The file is in place by now; a directory that cannot be flushed does not undo that.
  if (d.fd >= 0) (void)fsync_retry(d.fd);
  return {};
}

constexpr unsigned kMaxBrokenCopiesPerSecond = 1000;

// true: moved; false: the name is taken; error: the move failed otherwise.
std::expected<bool, std::error_code> rename_unless_taken(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
  // A file system without no-replace renames: look first, then rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return false;
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  return std::unexpected(last_error());
}

}  // namespace

std::string io_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return fmt::format("{} (os error {})", std::strerror(ec.value()), ec.value());
  return ec.message();
}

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

std::optional<std::filesystem::path> move_damaged_aside(const std::filesystem::path& path) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  if (secs < 0) secs = 0;
  std::filesystem::path first = path;
  first += fmt::format(".broken.{}", secs);
  // An earlier copy moved aside in the same second keeps its name; this one gets a counter.
  for (unsigned n = 0; n <= kMaxBrokenCopiesPerSecond; ++n) {
    std::filesystem::path moved = first;
    if (n > 0) moved += fmt::format(".{}", n);
    if (auto r = rename_unless_taken(path, moved)) {
      if (*r) return moved;
      continue;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < sizeof digest; ++i) {
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

std::string debug_moved_path(const std::optional<std::filesystem::path>& moved) {
  if (!moved) return "None";
  return "Some(" + debug_quoted(moved->string()) + ")";
}

std::expected<std::string, std::error_code> read_file_capped(const std::filesystem::path& path, std::size_t cap) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(f.fd, &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::string out;
  out.resize(cap + 1);
  std::size_t got = 0;
  while (got < cap + 1) {
    ssize_t r = ::read(f.fd, out.data() + got, cap + 1 - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got > cap) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  out.resize(got);
  return out;
}

}  // namespace qv
