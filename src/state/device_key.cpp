/*
 * Loads this computer's SSH key from the secret store, or on first use makes an Ed25519 key,
 * checks that it reads back, and stores it. load_or_create_device_key first reads without locking.
 * Only when nothing is stored does it take the process-wide mutex and then the per-user file lock,
 * and it reads again before creating. read_device_key is the one path from text to DeviceKey: it
 * parses the OpenSSH layout, imports the private key through libssh and compares the exported
 * public key with the layout's blob.
 */
#include "state/device_key.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "state/dirs.hpp"
#include "state/openssh_key.hpp"

namespace qv {

namespace {

// sodium_base64_ENCODED_LEN counts the trailing NUL, so the string is trimmed to the written
// length: 32 bytes give 44 characters with padding and 43 without.
std::string base64(std::string_view bytes, int variant) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

DeviceKeyError broken(std::string why) { return {DeviceKeyError::Kind::Broken, std::move(why)}; }

// Serialises first uses within this process.
std::mutex& creation_mutex() {
  static std::mutex m;
  return m;
}

// An advisory lock on a file of this user, so that two processes do not both
// find the store empty and store two different keys. Best effort: without a
// usable lock file the in-process lock alone applies.
class CreationFileLock {
 public:
  CreationFileLock() {
    auto path = lock_path();
    if (!path) return;
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    // O_NOFOLLOW makes a symbolic link at the lock path fail the open; a failed create_directories
    // shows up here the same way, and then only the in-process lock applies.
    fd_ = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    // flock waits while another process holds the lock. A signal retries the wait; any other error
    // gives up the lock file.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~CreationFileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  CreationFileLock(const CreationFileLock&) = delete;
  CreationFileLock& operator=(const CreationFileLock&) = delete;

 private:
  // The session's runtime directory (per user, cleared at log-out), else the cache directory.
  static std::optional<std::filesystem::path> lock_path() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/')
      return std::filesystem::path(run) / kAppIdentifier / "device-key.lock";
    if (auto cache = app_cache_dir()) return *cache / "device-key.lock";
    return std::nullopt;
  }
  int fd_ = -1;
};

std::expected<std::shared_ptr<const DeviceKey>, DeviceKeyError> create_device_key(SecretStore& store,
                                                                                  std::string_view comment) {
  std::array<unsigned char, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  std::uint32_t check = randombytes_random();
  auto text = openssh::write_ed25519(seed, check, comment);
  // The seed is wiped before the result is checked, so it is cleared on both paths.
  sodium_memzero(seed.data(), seed.size());
  if (!text) return std::unexpected(broken(text.error()));
  // The new text is read back through the same path as a stored one, so a text this program cannot
  // read is never saved. The key is returned only after the store accepts it.
  auto key = read_device_key(*text);
  if (!key) return std::unexpected(key.error());
  if (auto r = store.set(kDeviceKeyAccount, *text); !r) return std::unexpected(DeviceKeyError::from(r.error()));
  return key;
}

}  // namespace

DeviceKey::DeviceKey(SshKeyPtr key, std::string key_type, std::string public_blob, std::string comment,
                     SecretString text)
    : key_(std::move(key)),
      key_type_(std::move(key_type)),
      public_blob_(std::move(public_blob)),
      comment_(std::move(comment)),
      text_(std::move(text)) {}

std::string DeviceKey::public_key_line() const {
  return key_type_ + " " + base64(public_blob_, sodium_base64_VARIANT_ORIGINAL) + " " + comment_;
}

std::string DeviceKey::fingerprint() const {
  unsigned char digest[crypto_hash_sha256_BYTES];
  // The hash covers the raw public blob, not its Base64. The 32-byte digest gives 43 characters
  // after "SHA256:".
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(public_blob_.data()), public_blob_.size());
  return "SHA256:" + base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest),
                            sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
}

std::string device_key_comment() {
  std::string_view name;
  const char* computer = std::getenv("COMPUTERNAME");
  const char* host = std::getenv("HOSTNAME");
  if (computer && g_utf8_validate(computer, -1, nullptr)) name = computer;
  else if (host && g_utf8_validate(host, -1, nullptr)) name = host;
  std::string kept;
  // Bytes are tested one by one, so every byte of a non-ASCII character is dropped: "my host!"
  // keeps "myhost". The limit counts kept characters, not bytes read.
  for (char c : name) {
    if (kept.size() == 32) break;
    bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (allowed) kept += c;
  }
  return kept.empty() ? std::string("quorvel@device") : "quorvel@" + kept;
}

std::expected<std::shared_ptr<const DeviceKey>, DeviceKeyError> read_device_key(const SecretString& text) {
  auto layout = openssh::read_layout(text.view());
  if (!layout) return std::unexpected(broken(layout.error()));
  ssh_key raw = nullptr;
  if (ssh_pki_import_privkey_base64(layout->canonical_text.c_str(), nullptr, nullptr, nullptr, &raw) != SSH_OK)
    return std::unexpected(broken("the SSH library cannot import the private key"));
  SshKeyPtr key(raw);
  char* raw_exported = nullptr;
  int exported_rc = ssh_pki_export_pubkey_base64(key.get(), &raw_exported);
  // The exported string is wrapped before the result code is checked, so it is released on every
  // path.
  SshText exported(raw_exported);
  if (exported_rc != SSH_OK || !exported)
    return std::unexpected(broken("the SSH library cannot export the public key"));
  std::string public_b64(exported.get());
  // The public key libssh derives from the private key must match the layout's public blob, so a
  // text whose public part differs is Broken.
  if (public_b64 != base64(layout->public_blob, sodium_base64_VARIANT_ORIGINAL))
    return std::unexpected(broken("the public key does not belong to the private key"));
  return std::make_shared<const DeviceKey>(std::move(key), std::move(layout->key_type), std::move(layout->public_blob),
                                           std::move(layout->comment), text);
}

std::expected<std::shared_ptr<const DeviceKey>, DeviceKeyError> load_or_create_device_key(SecretStore& store,
                                                                                          std::string_view comment) {
  // sodium_init returns 1 when the library has already started, so calling it on every load is
  // fine; only a negative result fails.
  if (sodium_init() < 0) return std::unexpected(broken("the cryptographic library cannot start"));
  auto stored = store.get(kDeviceKeyAccount);
  if (!stored) return std::unexpected(DeviceKeyError::from(stored.error()));
  if (*stored) return read_device_key(**stored);

  // Nothing stored yet: decide again under both locks, so that racing first
  // uses end with the one key that was stored.
  std::lock_guard in_process(creation_mutex());
  // The file lock is taken after the mutex, so threads of this process queue on the mutex and only
  // one at a time waits on the file lock. Both are released in reverse order on return.
  CreationFileLock across_processes;
  // Another thread or process may have stored a key during the wait. Reading again returns that
  // key instead of creating a second one.
  stored = store.get(kDeviceKeyAccount);
  if (!stored) return std::unexpected(DeviceKeyError::from(stored.error()));
  if (*stored) return read_device_key(**stored);
  return create_device_key(store, comment);
}

}  // namespace qv
