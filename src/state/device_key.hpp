#pragma once
#include <libssh/libssh.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/ssh_handles.hpp"
#include "state/errors.hpp"
#include "state/secret.hpp"
#include "state/secret_store.hpp"

namespace qv {

// This computer's SSH key, kept only in the secret store under "device-key".
// Shared read-only by every connection that logs in with it.
class DeviceKey {
 public:
  DeviceKey(SshKeyPtr key, std::string key_type, std::string public_blob, std::string comment, SecretString text);

  // any thread; the private key for ssh_userauth_publickey, valid while this object lives
  ssh_key ssh() const { return key_.get(); }
  // "ssh-ed25519" for every key this program makes
  const std::string& key_type() const { return key_type_; }
  const std::string& comment() const { return comment_; }
  // The line for authorized_keys: type, a blank, the Base64 public key blob, a blank, the comment.
  std::string public_key_line() const;
  // "SHA256:" and the unpadded Base64 of the public key blob's SHA-256, as ssh-keygen -l shows it.
  std::string fingerprint() const;
  // The OpenSSH private-key text exactly as stored.
  const SecretString& private_key_text() const { return text_; }

 private:
  SshKeyPtr key_;
  std::string key_type_;
  std::string public_blob_;
  std::string comment_;
  SecretString text_;
};

// "quorvel@" and the device name: COMPUTERNAME when set and UTF-8 (even empty),
// else HOSTNAME, keeping only ASCII letters, digits, "-", "." and "_", at most
// 32 of them; "quorvel@device" when none is left. Reads the environment each time.
// any thread
std::string device_key_comment();

// The stored device key, or a new Ed25519 key with `comment` stored first when
// none exists. A stored text that is not an OpenSSH private key is Broken and is
// never replaced. Two first uses at once, in this process or in two processes of
// the same user, create and store one key, and both get it.
// any thread (blocks on the Secret Service)
std::expected<std::shared_ptr<const DeviceKey>, DeviceKeyError> load_or_create_device_key(SecretStore& store,
                                                                                          std::string_view comment);

// The stored text read as a device key (armour, layout, libssh import).
std::expected<std::shared_ptr<const DeviceKey>, DeviceKeyError> read_device_key(const SecretString& text);

inline constexpr const char* kDeviceKeyAccount = "device-key";

}  // namespace qv
