#include "installer/agent_cache.hpp"

#include <fmt/format.h>

#include "release_channel/release_channel.hpp"
#include "release_channel/text.hpp"
#include "state/file_helpers.hpp"

namespace qv {

std::optional<std::filesystem::path> agent_cache_path(const std::optional<std::filesystem::path>& data_dir,
                                                      ServerArch arch, std::string_view version) {
  std::string_view v = trim_unicode_space(version);
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'))
      return std::nullopt;
  if (!data_dir) return std::nullopt;
  return *data_dir / "agent" / fmt::format("quorvel-agent-{}-{}", target_key(arch), v);
}

std::expected<AgentBinary, InstallError> fetch_agent_binary(const std::optional<std::filesystem::path>& data_dir,
                                                            ServerArch arch, const TransferSettings& settings) {
  auto manifest = fetch_signed_manifest(agent_manifest_url(), settings);
  if (!manifest) return std::unexpected(InstallError::agent_download(manifest.error().message()));

  const std::string key(target_key(arch));
  auto path = agent_cache_path(data_dir, arch, manifest->version);
  auto entry = manifest->binaries.find(key);
  if (entry != manifest->binaries.end() && path) {
    if (auto cached = read_file_capped(*path, kMaxBody)) {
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
