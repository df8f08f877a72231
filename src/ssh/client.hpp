#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "base/ssh_handles.hpp"
#include "ssh/session.hpp"
#include "ssh/settings.hpp"
#include "ssh/ssh_error.hpp"
#include "ssh/target.hpp"
#include "state/device_key.hpp"
#include "state/host_key.hpp"
#include "state/secret.hpp"

namespace qv {

// The key a connection presented, recorded whether it was accepted or not.
class HostKeySlot {
 public:
  void record(HostKey key) {
    std::lock_guard lock(mutex_);
    key_ = std::move(key);
  }
  std::optional<HostKey> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(key_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<HostKey> key_;
};

std::optional<HostKey> take_presented_host_key(HostKeySlot& slot);

// An encrypted transport, not yet authenticated.
struct OpenedConnection {
  SshHandle handle;
  std::shared_ptr<HostKeySlot> slot;
};

// Resolves, connects and runs the key exchange within the settings' deadline,
// then checks the presented key against `expected` before anything else is
// sent. Does not validate the target.
// any thread (blocks)
std::expected<OpenedConnection, SshError> open_connection(const SshClientSettings& settings, const SshTarget& target,
                                                          const std::optional<std::string>& expected);

// Sends the SSH disconnect on a connection this thread holds (not yet handed
// to a session driver) and returns once it is handed to the kernel; a
// connection already gone is left alone. The caller then frees it.
// any thread (blocks briefly)
void send_disconnect(ssh_session h);

// The algorithm name and fingerprint of a public key.
std::expected<HostKey, std::string> describe_host_key(ssh_key key);

struct PasswordAuth {
  SecretString password;
};
struct KeyAuth {
  SshKeyShared key;
};
using SshAuthChoice = std::variant<PasswordAuth, KeyAuth>;

// The device key as login credentials; the key stays alive while the choice holds it.
inline KeyAuth device_key_auth(std::shared_ptr<const DeviceKey> key) {
  ssh_key k = key->ssh();
  return KeyAuth{SshKeyShared(std::move(key), k)};
}

// Reads and decodes a private key file (OpenSSH and the other formats libssh
// reads, encrypted ones with the passphrase). Only a regular file of bounded
// size is read, so a FIFO, a device or a directory fails at once.
// any thread (blocks)
std::expected<SshKeyShared, SshError> read_private_key_file(const std::filesystem::path& path,
                                                            const std::optional<SecretString>& passphrase);

// Validates the target, opens the transport expecting `fingerprint`, logs in.
// any thread (blocks)
std::expected<std::shared_ptr<SshSession>, SshError> connect_and_authenticate(const SshClientSettings& settings,
                                                                              const SshTarget& target,
                                                                              const std::string& fingerprint,
                                                                              SshAuthChoice auth);

inline constexpr std::size_t kCommandStreamLimit = 1'048'576;

struct CommandOutput {
  std::string stdout_text;
  std::string stderr_text;
  std::optional<std::uint32_t> exit_status;
};

// Runs one command; each stream keeps its first 1 MiB. With `input`, its bytes
// are sent and then end-of-file; without, nothing is sent.
// any thread (blocks)
std::expected<CommandOutput, SshError> run_command(std::chrono::milliseconds limit, SshSession& session,
                                                   std::string_view command,
                                                   const std::optional<std::string>& input = std::nullopt);

// Sends the SSH disconnect and returns; a connection already gone is ignored.
// any thread
void disconnect(SshSession& session);

}  // namespace qv
