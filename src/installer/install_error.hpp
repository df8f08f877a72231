#pragma once
#include <string>
#include <string_view>

#include "ssh/ssh_error.hpp"

namespace qv {

// The server's processor family; its key names builds in the agent manifest and the cache.
enum class ServerArch { X86_64, Aarch64 };

constexpr std::string_view target_key(ServerArch a) { return a == ServerArch::X86_64 ? "x86_64" : "aarch64"; }

// The installer's failures, in the order of their code table.
struct InstallError {
  enum class Kind {
    Ssh,
    UnsupportedArch,
    AgentDownload,
    ChecksumMismatch,
    SudoPasswordRequired,
    CommandFailed,
    HealthCheckFailed,
    UploadFailed,
    DeviceKeyFailed,
    DeviceKeyRejected,
    ForwardingBlocked
  };
  Kind kind;
  std::string detail;  // the payload text, where the variant has one
  SshError ssh{};      // Ssh only

  static InstallError agent_download(std::string why) { return {Kind::AgentDownload, std::move(why), {}}; }

  std::string text() const;
};

}  // namespace qv
