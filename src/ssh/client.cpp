#include "ssh/client.hpp"

#include <netdb.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "state/file_helpers.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxKeyFileBytes = 1'048'576;
// libssh's default list plus SHA-1 "ssh-rsa", signed with only when the server
// names no RSA-SHA2 algorithm.
constexpr const char* kAcceptedKeyTypes =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,"
    "sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com,rsa-sha2-512,rsa-sha2-256,ssh-rsa";

void init_library() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

std::string library_error(ssh_session s) {
  const char* e = ssh_get_error(s);
  return e && *e ? e : "неизвестная ошибка";
}

int remaining_ms(Deadline deadline, int cap) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, cap));
}

void wait_readable(ssh_session s, Deadline deadline) {
  int fd = ssh_get_fd(s);
  int ms = remaining_ms(deadline, 20);
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, ms);
}

struct Resolved {
  std::vector<std::string> addresses;  // numeric
  std::string error;
};

// getaddrinfo has no deadline of its own: it runs on a thread of its own that
// the caller may stop waiting for.
std::expected<Resolved, SshError> resolve(const std::string& host, std::uint16_t port, Deadline deadline) {
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    Resolved r;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([shared, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    Resolved r;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) {
      r.error = ::gai_strerror(rc);
    } else {
      for (addrinfo* a = list; a; a = a->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(a->ai_addr, a->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0)
          r.addresses.emplace_back(text);
      }
      ::freeaddrinfo(list);
    }
    std::lock_guard lock(shared->m);
    shared->r = std::move(r);
    shared->done = true;
    shared->cv.notify_all();
  }).detach();
  std::unique_lock lock(shared->m);
  if (!shared->cv.wait_until(lock, deadline, [&] { return shared->done; })) return std::unexpected(SshError::timeout());
  return shared->r;
}

std::expected<SshHandle, std::string> new_session(const SshClientSettings& settings, const std::string& address,
                                                  const SshTarget& target) {
  SshHandle s(ssh_new());
  if (!s) return std::unexpected(std::string("ssh_new"));
  bool no = false;
  int verbosity = SSH_LOG_NOLOG;
  int nodelay = settings.tcp_nodelay ? 1 : 0;
  unsigned int port = target.port;
  long timeout = std::max<long>(1, std::chrono::duration_cast<std::chrono::seconds>(settings.connect_timeout).count());
  std::uint64_t rekey_bytes = settings.rekey_bytes;
  std::uint32_t rekey_seconds = settings.rekey_seconds;
  ssh_session h = s.get();
  // The user's OpenSSH files must not change ports, users or which host key a server shows.
  if (ssh_options_set(h, SSH_OPTIONS_PROCESS_CONFIG, &no) < 0 ||
      ssh_options_set(h, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") < 0 ||
      ssh_options_set(h, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") < 0 ||
      ssh_options_set(h, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) < 0 ||
      ssh_options_set(h, SSH_OPTIONS_HOST, address.c_str()) < 0 || ssh_options_set(h, SSH_OPTIONS_PORT, &port) < 0 ||
      ssh_options_set(h, SSH_OPTIONS_USER, target.user.c_str()) < 0 ||
      ssh_options_set(h, SSH_OPTIONS_NODELAY, &nodelay) < 0 || ssh_options_set(h, SSH_OPTIONS_TIMEOUT, &timeout) < 0 ||
      ssh_options_set(h, SSH_OPTIONS_REKEY_DATA, &rekey_bytes) < 0 ||
      ssh_options_set(h, SSH_OPTIONS_REKEY_TIME, &rekey_seconds) < 0 ||
      ssh_options_set(h, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, kAcceptedKeyTypes) < 0)
    return std::unexpected(library_error(h));
  return s;
}

// Failures of the socket itself; the server ending the exchange is a protocol matter.
bool is_io_failure(const std::string& text) {
  if (text.find("disconnected") != std::string::npos) return false;
  return text.find("Socket error") != std::string::npos || text.find("onnect") != std::string::npos ||
         text.find("refused") != std::string::npos || text.find("unreachable") != std::string::npos ||
         text.find("Broken pipe") != std::string::npos || text.find("reset") != std::string::npos;
}

template <class Step>
int drive(ssh_session s, Deadline deadline, Step step, int again) {
  for (;;) {
    int rc = step();
    if (rc != again) return rc;
    if (Clock::now() >= deadline) return again;
    wait_readable(s, deadline);
  }
}

int ask_passphrase(const char*, char*, size_t, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  return -1;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

}  // namespace

std::optional<HostKey> take_presented_host_key(HostKeySlot& slot) { return slot.take(); }

std::expected<HostKey, std::string> describe_host_key(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t hash_len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len) != SSH_OK || !hash ||
      hash_len != crypto_hash_sha256_BYTES)
    return std::unexpected(std::string("ключ не читается"));
  unsigned char digest[crypto_hash_sha256_BYTES];
  std::memcpy(digest, hash, sizeof digest);
  ssh_clean_pubkey_hash(&hash);
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  std::string algorithm;
  switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_DSS: algorithm = "ssh-dss"; break;
    case SSH_KEYTYPE_RSA: algorithm = "ssh-rsa"; break;
    case SSH_KEYTYPE_ED25519: algorithm = "ssh-ed25519"; break;
    case SSH_KEYTYPE_ECDSA_P256: algorithm = "ecdsa-sha2-nistp256"; break;
    case SSH_KEYTYPE_ECDSA_P384: algorithm = "ecdsa-sha2-nistp384"; break;
    case SSH_KEYTYPE_ECDSA_P521: algorithm = "ecdsa-sha2-nistp521"; break;
    case SSH_KEYTYPE_SK_ECDSA: algorithm = "sk-ecdsa-sha2-nistp256@openssh.com"; break;
    case SSH_KEYTYPE_SK_ED25519: algorithm = "sk-ssh-ed25519@openssh.com"; break;
    default: {
      const char* name = ssh_key_type_to_char(ssh_key_type(key));
      algorithm = name ? name : "unknown";
    }
  }
  return HostKey{std::move(algorithm), std::string("SHA256:") + b64};
}

std::expected<OpenedConnection, SshError> open_connection(const SshClientSettings& settings, const SshTarget& target,
                                                          const std::optional<std::string>& expected) {
  init_library();
  const Deadline deadline = Clock::now() + settings.connect_timeout;
  auto slot = std::make_shared<HostKeySlot>();
  auto resolved = resolve(dial_host(target), target.port, deadline);
  if (!resolved) return std::unexpected(resolved.error());
  if (resolved->addresses.empty())
    return std::unexpected(SshError::unreachable(resolved->error.empty() ? "could not resolve to any address"
                                                                         : resolved->error));
  std::string last_failure;
  for (const auto& address : resolved->addresses) {
    auto s = new_session(settings, address, target);
    if (!s) return std::unexpected(SshError::protocol(s.error()));
    ssh_session h = s->get();
    ssh_set_blocking(h, 0);
    int rc = drive(h, deadline, [&] { return ssh_connect(h); }, SSH_AGAIN);
    if (rc == SSH_AGAIN) return std::unexpected(SshError::timeout());
    if (rc != SSH_OK) {
      std::string why = library_error(h);
      // Only a refused or failed TCP connect moves on to the next address.
      if (ssh_get_serverbanner(h) == nullptr && is_io_failure(why)) {
        last_failure = why;
        continue;
      }
      return std::unexpected(is_io_failure(why) ? SshError::unreachable(why) : SshError::protocol(why));
    }
    // libssh has no host-key callback: the check comes right after the
    // exchange and before anything of the user's is sent.
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(h, &key) != SSH_OK || !key) return std::unexpected(SshError::protocol(library_error(h)));
    auto described = describe_host_key(key);
    ssh_key_free(key);
    if (!described) return std::unexpected(SshError::protocol(described.error()));
    slot->record(*described);
    if (expected && *expected != described->fingerprint)
      return std::unexpected(SshError::host_key_mismatch(*expected, described->fingerprint));
    return OpenedConnection{std::move(*s), slot};
  }
  return std::unexpected(SshError::unreachable(last_failure));
}

std::expected<SshKeyShared, SshError> read_private_key_file(const std::filesystem::path& path,
                                                           const std::optional<SecretString>& passphrase) {
  init_library();
  auto bytes = read_file_capped(path, kMaxKeyFileBytes);
  if (!bytes) {
    const auto& ec = bytes.error();
    if (ec == std::errc::invalid_argument) return std::unexpected(SshError::key_file("not a regular file"));
    if (ec == std::errc::file_too_large)
      return std::unexpected(SshError::key_file("file is larger than 1048576 bytes"));
    return std::unexpected(SshError::key_file(io_error_text(ec)));
  }
  SecretString text = SecretString::adopt(*bytes);
  if (!valid_utf8(text.view())) return std::unexpected(SshError::key_file("stream did not contain valid UTF-8"));
  if (text.view().find('\0') != std::string_view::npos)
    return std::unexpected(SshError::key_file("not a private key"));
  if (passphrase && passphrase->view().find('\0') != std::string_view::npos)
    return std::unexpected(SshError::key_file("the passphrase contains a zero byte"));
  bool asked = false;
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(text.c_str(), passphrase ? passphrase->c_str() : nullptr, ask_passphrase,
                                         &asked, &key);
  if (rc != SSH_OK || !key) {
    if (asked) return std::unexpected(SshError::key_file("the key is encrypted and no passphrase was given"));
    if (passphrase) return std::unexpected(SshError::key_file("not a private key, or the passphrase is wrong"));
    return std::unexpected(SshError::key_file("not a private key"));
  }
  return share_key(key);
}

std::expected<std::shared_ptr<SshSession>, SshError> connect_and_authenticate(const SshClientSettings& settings,
                                                                              const SshTarget& target,
                                                                              const std::string& fingerprint,
                                                                              SshAuthChoice auth) {
  if (auto v = validate_target(target); !v) return std::unexpected(v.error());
  // A C string would silently log in with the part before the zero byte.
  if (auto* p = std::get_if<PasswordAuth>(&auth); p && p->password.view().find('\0') != std::string_view::npos)
    return std::unexpected(SshError::auth_failed());
  auto opened = open_connection(settings, target, fingerprint);
  if (!opened) return std::unexpected(opened.error());
  opened->slot.reset();
  ssh_session h = opened->handle.get();
  const Deadline deadline = Clock::now() + settings.auth_timeout;
  int rc;
  if (auto* p = std::get_if<PasswordAuth>(&auth)) {
    rc = drive(h, deadline, [&] { return ssh_userauth_password(h, nullptr, p->password.c_str()); }, SSH_AUTH_AGAIN);
    p->password.wipe();
  } else {
    ssh_key key = std::get<KeyAuth>(auth).key.get();
    rc = drive(h, deadline, [&] { return ssh_userauth_publickey(h, nullptr, key); }, SSH_AUTH_AGAIN);
  }
  auth = PasswordAuth{};
  if (rc == SSH_AUTH_AGAIN) return std::unexpected(SshError::timeout());
  if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
    ssh_disconnect(h);
    return std::unexpected(SshError::auth_failed());
  }
  if (rc != SSH_AUTH_SUCCESS) return std::unexpected(SshError::protocol(library_error(h)));
  auto driver = SessionDriver::start(std::move(opened->handle), settings);
  if (!driver->alive()) return std::unexpected(SshError::protocol("не удалось запустить поток соединения"));
  return std::make_shared<SshSession>(target, std::move(driver));
}

std::expected<CommandOutput, SshError> run_command(std::chrono::milliseconds limit, SshSession& session,
                                                   std::string_view command, const std::optional<std::string>& input) {
  if (command.find('\0') != std::string_view::npos)
    return std::unexpected(SshError::protocol("команда содержит нулевой байт"));
  const Deadline deadline = Clock::now() + limit;
  auto channel = session.open_exec(command, deadline);
  if (!channel) return std::unexpected(channel.error());
  std::string out, err;
  std::size_t sent = 0;
  bool input_done = !input.has_value();
  bool out_open = true, err_open = channel->errors.valid();
  char buf[65536];
  while (out_open || err_open) {
    pollfd p[2];
    nfds_t n = 0;
    int out_i = -1, err_i = -1;
    if (out_open || !input_done) {
      short ev = 0;
      if (out_open) ev |= POLLIN;
      if (!input_done) ev |= POLLOUT;
      p[n] = {channel->stream.get(), ev, 0};
      out_i = static_cast<int>(n++);
    }
    if (err_open) {
      p[n] = {channel->errors.get(), POLLIN, 0};
      err_i = static_cast<int>(n++);
    }
    if (Clock::now() >= deadline) return std::unexpected(SshError::timeout());
    int ready = ::poll(p, n, remaining_ms(deadline, 1000));
    if (ready < 0 && errno != EINTR) return std::unexpected(SshError::protocol(std::strerror(errno)));
    if (ready <= 0) continue;
    if (out_i >= 0 && !input_done && (p[out_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      std::size_t chunk = std::min<std::size_t>(8192, input->size() - sent);
      ssize_t w = chunk ? ::send(channel->stream.get(), input->data() + sent, chunk, MSG_DONTWAIT | MSG_NOSIGNAL) : 0;
      // A broken pipe means the command stopped reading (it may have ended):
      // its output and exit status still come, so keep reading those.
      bool stopped_reading = w < 0 && (errno == EPIPE || errno == ECONNRESET);
      if (w < 0 && errno != EAGAIN && errno != EINTR && !stopped_reading)
        return std::unexpected(SshError::protocol("не удалось передать ввод команды"));
      if (w > 0) sent += static_cast<std::size_t>(w);
      if (stopped_reading) {
        input_done = true;
      } else if (sent == input->size()) {
        ::shutdown(channel->stream.get(), SHUT_WR);
        input_done = true;
      }
    }
    auto drain = [&](int fd, std::string& into, bool& open) {
      ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r == 0) open = false;
      else if (r > 0 && into.size() < kCommandStreamLimit)
        into.append(buf, std::min<std::size_t>(static_cast<std::size_t>(r), kCommandStreamLimit - into.size()));
      else if (r < 0 && errno != EAGAIN && errno != EINTR) open = false;
    };
    if (out_i >= 0 && out_open && (p[out_i].revents & (POLLIN | POLLHUP | POLLERR))) drain(channel->stream.get(), out, out_open);
    if (err_i >= 0 && (p[err_i].revents & (POLLIN | POLLHUP | POLLERR))) drain(channel->errors.get(), err, err_open);
  }
  if (channel->outcome.wait_until(deadline) != std::future_status::ready) return std::unexpected(SshError::timeout());
  const ChannelOutcome& end = channel->outcome.get();
  if (end.session_lost) return std::unexpected(SshError::protocol("соединение потеряно"));
  return CommandOutput{lossy_utf8(out), lossy_utf8(err), end.exit_status};
}

void disconnect(SshSession& session) { session.disconnect(); }

std::string lossy_utf8(std::string_view s) {
  // One U+FFFD per maximal invalid subpart, as the Unicode standard recommends.
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    std::size_t k = 1;
    if (need) {
      unsigned char lo = 0x80, hi = 0xBF;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
      while (k < need && i + k < s.size()) {
        unsigned char d = byte(i + k);
        if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) break;
        ++k;
      }
    }
    if (need && k == need) out.append(s.substr(i, need));
    else out += "\xEF\xBF\xBD";
    i += need && k == need ? need : k;
  }
  return out;
}

}  // namespace qv
