#pragma once
// What sshd_env.sh tells a test or a benchmark about its servers, and the
// OpenSSH client options the benchmarks compare our SSH layer against.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ssh/target.hpp"

namespace qv::test {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

inline SshTarget server(std::uint16_t port = 0) {
  return {env("QV_SSHD_HOST"), port ? port : static_cast<std::uint16_t>(std::stoi(env("QV_SSHD_PORT"))),
          env("QV_SSH_USER")};
}
inline std::uint16_t port_of(const char* name) { return static_cast<std::uint16_t>(std::stoi(env(name))); }
inline std::string key_path(const std::string& name) { return env("QV_SSH_KEYS") + "/" + name; }

// What libssh negotiates with OpenSSH by default; the OpenSSH clients are held
// to the same.
inline constexpr const char* kOpensshCipher = "chacha20-poly1305@openssh.com";
inline constexpr const char* kOpensshKex = "curve25519-sha256";

// ssh's or sftp's options for `t` with the test key: no configuration file,
// no host key checks, no prompts, the cipher and key exchange above.
// `port_flag` is "-p" for ssh and "-P" for sftp.
inline std::vector<std::string> openssh_options(const SshTarget& t, const char* port_flag) {
  return {"-F",      "/dev/null",
          "-o",      "StrictHostKeyChecking=no",
          "-o",      "UserKnownHostsFile=/dev/null",
          "-o",      "BatchMode=yes",
          "-o",      "LogLevel=ERROR",
          "-c",      kOpensshCipher,
          "-o",      std::string("KexAlgorithms=") + kOpensshKex,
          "-i",      key_path("id_ed25519"),
          port_flag, std::to_string(t.port)};
}

}  // namespace qv::test
