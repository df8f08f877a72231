/*
 * Finds the agent build for a server architecture. It first fetches the signed manifest, then
 * reuses a file cached under the data directory when that file's SHA-256 equals the manifest's
 * entry, and otherwise downloads the build and caches it. The manifest is fetched on every call,
 * so a cached file is only used for the version the manifest currently names.
 */
#include "installer/agent_cache.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "base/atomic_write.hpp"
#include "base/utf8.hpp"
#include "release_channel/release_channel.hpp"
#include "state/file_helpers.hpp"

namespace qv {

namespace {

// The whole cached file, straight into the body's own buffer; none when it is
// missing, not a regular file, larger than any download could be, or unreadable.
std::optional<Bytes> read_cached(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO placed at the path; fstat then rejects
  // anything that is not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<Bytes> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) < kMaxBody) {
    Bytes bytes;
    bool ok = true;
    bytes.resize_and_overwrite(static_cast<std::size_t>(st.st_size), [&](char* p, std::size_t n) {
      std::size_t got = 0;
      while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
      }
      // A short read, e.g. from the file shrinking after fstat, leaves ok false, and the whole
      // cached file is then ignored.
      ok = got == n;
      return got;
    });
    if (ok) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace

std::optional<std::filesystem::path> agent_cache_path(const std::optional<std::filesystem::path>& data_dir,
                                                      ServerArch arch, std::string_view version) {
  std::string_view v = trim_unicode_space(version);
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.')) return std::nullopt;
  if (!data_dir) return std::nullopt;
  // The trimmed version is used: e.g. X86_64 and " 1.2.0 " give "<data
  // dir>/agent/quorvel-agent-x86_64-1.2.0".
  return *data_dir / "agent" / fmt::format("quorvel-agent-{}-{}", target_key(arch), v);
}

std::expected<AgentBinary, InstallError> fetch_agent_binary(const std::optional<std::filesystem::path>& data_dir,
                                                            ServerArch arch, const TransferSettings& settings) {
  auto manifest = fetch_signed_manifest(agent_manifest_url(), settings);
  if (!manifest) return std::unexpected(InstallError::agent_download(manifest.error().message()));

  const std::string key(target_key(arch));
  auto path = agent_cache_path(data_dir, arch, manifest->version);
  auto entry = manifest->binaries.find(key);
  // With no manifest entry for this architecture, or no cache path, the cache is skipped and
  // download_binary gets the same key.
  if (entry != manifest->binaries.end() && path) {
    if (auto cached = read_cached(*path)) {
      std::string digest = sha256_hex(*cached);
      if (sha256_matches(entry->second.sha256, digest))
        return AgentBinary{std::move(*cached), manifest->version, std::move(digest)};
    }
  }

  auto downloaded = download_binary(*manifest, key, settings);
  if (!downloaded) return std::unexpected(InstallError::agent_download(downloaded.error().message()));
  // A cache that cannot be written only costs the next call a download.
  if (path) (void)write_atomic(*path, downloaded->bytes);
  return AgentBinary{std::move(downloaded->bytes), manifest->version, std::move(downloaded->sha256)};
}

}  // namespace qv
