#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "installer/install_error.hpp"
#include "release_channel/bytes.hpp"
#include "release_channel/https_get.hpp"

namespace qv {

struct AgentBinary {
  Bytes bytes;
  std::string version;  // the manifest's text, untrimmed
  std::string sha256;   // of `bytes`, computed here
};

// "<data dir>/agent/quorvel-agent-<arch>-<version>", or none without a data
// directory or for a version that is not letters, digits and dots only (so a
// manifest's text can never leave the cache directory).
std::optional<std::filesystem::path> agent_cache_path(const std::optional<std::filesystem::path>& data_dir,
                                                      ServerArch arch, std::string_view version);

// The agent named by the freshly verified manifest: from the cache when the
// cached file still has the manifest's digest, else downloaded and cached.
// Blocking; run it on the pool.
std::expected<AgentBinary, InstallError> fetch_agent_binary(const std::optional<std::filesystem::path>& data_dir,
                                                            ServerArch arch, const TransferSettings& settings = {});

}  // namespace qv
