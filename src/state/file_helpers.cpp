/*
 * File helpers for the state code: capped reads of regular files, moving a damaged file aside
 * under a free name, SHA-256 in hexadecimal, and debug-style quoting of texts and paths.
 * move_damaged_aside relies on rename_unless_taken never replacing an existing file, so earlier
 * copies keep their content.
 */
#include "state/file_helpers.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/hex.hpp"
#include "base/unique_fd.hpp"

namespace qv {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

constexpr unsigned kMaxBrokenCopiesPerSecond = 1000;

// true: moved; false: the name is taken; error: the move failed otherwise.
std::expected<bool, std::error_code> rename_unless_taken(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
  // RENAME_NOREPLACE checks and moves in one step; EEXIST means the name is taken.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
  // A file system without no-replace renames: look first, then rename.
  struct stat st {};
  // lstat is used so that even a dangling symbolic link counts as a taken name.
  if (::lstat(to.c_str(), &st) == 0) return false;
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  return std::unexpected(last_error());
}

}  // namespace

std::string io_error_text(const std::error_code& ec) {
  // Example: ENOENT gives "No such file or directory (os error 2)".
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return fmt::format("{} (os error {})", std::strerror(ec.value()), ec.value());
  return ec.message();
}

std::optional<std::filesystem::path> move_damaged_aside(const std::filesystem::path& path) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // A clock before the epoch is clamped to 0. Example: "a.json" at second 100 tries
  // "a.json.broken.100", then ".broken.100.1" up to ".broken.100.1000", and gives none after 1001
  // taken names.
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
    // Any other rename failure, such as a missing source, ends the search with none.
    return std::nullopt;
  }
  return std::nullopt;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  return to_hex(digest);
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
      // Only these six characters are escaped; other control bytes pass through unchanged.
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
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; such a file is then
  // rejected as not regular.
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.valid()) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(f.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  std::string out;
  // One byte past the cap is read so that an overlong file is caught without reading all of it.
  // With cap 4096, a 4097-byte file gives got 4097 and file_too_large, while a 4096-byte file is
  // returned whole.
  out.resize(cap + 1);
  std::size_t got = 0;
  while (got < cap + 1) {
    ssize_t r = ::read(f.get(), out.data() + got, cap + 1 - got);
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
