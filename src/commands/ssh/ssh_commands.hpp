#pragma once
#include <optional>
#include <string>

#include "command/registry.hpp"
#include "json/decode.hpp"
#include "ssh/target.hpp"
#include "state/host_key.hpp"
#include "state/secret.hpp"

namespace qv {

// The page's login choice.
struct SshAuth {
  enum class Method { Password, Key };
  Method method = Method::Password;
  SecretString password;                   // Password
  std::string path;                        // Key
  std::optional<SecretString> passphrase;  // Key; absent or null: none
};

// ssh_probe_host, ssh_trust_host, ssh_connect, ssh_disconnect, ssh_run_preflight (tasks).
void register_ssh_commands(CommandRegistry& registry);

}  // namespace qv

namespace qv::json {

template <>
struct Decoder<SshTarget> {
  static std::expected<SshTarget, std::string> decode(const Json& v);
};
template <>
struct Decoder<HostKey> {
  static std::expected<HostKey, std::string> decode(const Json& v);
};
template <>
struct Decoder<SshAuth> {
  static std::expected<SshAuth, std::string> decode(const Json& v);
};

}  // namespace qv::json
