#include "ssh/client.hpp"

#include <libssh/callbacks.h>
#include <netdb.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/cloexec.hpp"
#include "base/utf8.hpp"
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

// libssh 0.10 records a received SSH_MSG_DISCONNECT only as its error text,
// and a socket error that follows (the server closing right after it)
// overwrites that text; socket errors themselves come as strerror text, which
// follows the locale. Every error it sets also goes to the thread's log at
// warning level, named by the function that set it, and socket exceptions with
// their numbers: this keeps both while a connection is opened or logged in on
// this thread. The thread's log settings are put back afterwards.
class FailureWatch {
 public:
  FailureWatch()
      : previous_callback_(ssh_get_log_callback()),
        previous_userdata_(ssh_get_log_userdata()),
        previous_level_(ssh_get_log_level()) {
    ssh_set_log_callback(&FailureWatch::on_log);
    ssh_set_log_userdata(this);
    arm();
  }
  ~FailureWatch() {
    ssh_set_log_callback(previous_callback_);
    ssh_set_log_userdata(previous_userdata_);
    ssh_set_log_level(previous_level_);
  }
  FailureWatch(const FailureWatch&) = delete;
  FailureWatch& operator=(const FailureWatch&) = delete;

  // Setting a session's verbosity also sets the thread's level: call after it.
  void arm() { ssh_set_log_level(SSH_LOG_WARN); }
  // libssh's description of the disconnect the server sent, if one came.
  const std::optional<std::string>& disconnect() const { return disconnect_; }
  // The first socket exception: whether the peer closed (end of stream or
  // reset), else the errno of a failed read or write.
  std::optional<bool> peer_closed() const {
    if (!exception_) return std::nullopt;
    return exception_->first == kExceptionEof || exception_->second == ECONNRESET;
  }

 private:
  static constexpr int kExceptionEof = 1;  // libssh's SSH_SOCKET_EXCEPTION_EOF

  static void on_log(int priority, const char* function, const char* message, void* userdata) {
    auto* self = static_cast<FailureWatch*>(userdata);
    if (priority > SSH_LOG_WARN || !function || !message) return;
    std::string_view name = function;
    std::string_view text = message;
    // Each line is "<function>: <text>".
    if (text.starts_with(name) && text.substr(name.size()).starts_with(": ")) text.remove_prefix(name.size() + 2);
    if (name == "ssh_packet_disconnect_callback" && !self->disconnect_) {
      self->disconnect_ = std::string(text);
    } else if (name == "ssh_socket_exception_callback" && !self->exception_) {
      int code = 0, error = 0;
      if (std::sscanf(std::string(text).c_str(), "Socket exception callback: %d (%d)", &code, &error) == 2)
        self->exception_.emplace(code, error);
    }
  }

  ssh_logging_callback previous_callback_;
  void* previous_userdata_;
  int previous_level_;
  std::optional<std::string> disconnect_;
  std::optional<std::pair<int, int>> exception_;
};

// libssh ended the session (its state is closed or failed) while a call of it
// still answers "again".
bool session_ended(ssh_session s) {
  return (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || !ssh_is_connected(s);
}

// Whether the TCP connection to the server was ever established; libssh tells
// a refused connect from a server that hung up only in its wording.
bool socket_connected(ssh_session s) {
  int fd = ssh_get_fd(s);
  if (fd < 0) return false;
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}

// Repeats a non-blocking libssh call until it finishes, the deadline passes
// or the session ends (then it answers `again`; `ended` tells which).
template <class Step>
int drive(ssh_session s, Deadline deadline, Step step, int again, bool* ended = nullptr) {
  for (;;) {
    int rc = step();
    if (rc != again) return rc;
    if (session_ended(s)) {
      if (ended) *ended = true;
      return again;
    }
    if (Clock::now() >= deadline) return again;
    wait_readable(s, deadline);
  }
}

int ask_passphrase(const char*, char*, size_t, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  return -1;
}

// Answers keyboard-interactive rounds: the one round that asks a single
// hidden prompt gets the password, rounds that ask nothing get nothing (the
// server may send them after accepting it), anything else is a refusal.
int password_by_keyboard_interactive(ssh_session h, Deadline deadline, const SecretString& password, bool& ended) {
  bool answered = false;
  for (;;) {
    int rc = drive(
        h, deadline, [&] { return ssh_userauth_kbdint(h, nullptr, nullptr); }, SSH_AUTH_AGAIN, &ended);
    if (rc != SSH_AUTH_INFO) return rc;
    int prompts = ssh_userauth_kbdint_getnprompts(h);
    if (prompts == 0) continue;
    char echo = 1;
    if (answered || prompts != 1 || !ssh_userauth_kbdint_getprompt(h, 0, &echo) || echo) return SSH_AUTH_DENIED;
    if (ssh_userauth_kbdint_setanswer(h, 0, password.c_str()) < 0) return SSH_AUTH_ERROR;
    answered = true;
  }
}

}  // namespace

void send_disconnect(ssh_session h) {
  if (!ssh_is_connected(h)) return;
  // libssh 0.10 writes a packet at once only if its last poll of the socket
  // found it writable, and ssh_disconnect closes the socket right after
  // queueing: flush what is queued, then let one poll see the socket writable,
  // so the disconnect is handed to the kernel before the close.
  ssh_blocking_flush(h, 1000);
  if (SshEventHandle ev(ssh_event_new()); ev && ssh_event_add_session(ev.get(), h) == SSH_OK) {
    ssh_event_dopoll(ev.get(), 0);
    ssh_event_remove_session(ev.get(), h);
  }
  if (ssh_is_connected(h)) ssh_disconnect(h);
}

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
    return std::unexpected(
        SshError::unreachable(resolved->error.empty() ? "could not resolve to any address" : resolved->error));
  std::string last_failure;
  for (const auto& address : resolved->addresses) {
    FailureWatch watch;
    auto s = new_session(settings, address, target);
    if (!s) return std::unexpected(SshError::protocol(s.error()));
    watch.arm();
    ssh_session h = s->get();
    ssh_set_blocking(h, 0);
    bool reached = false;
    int rc = drive(
        h, deadline,
        [&] {
          int r = ssh_connect(h);
          // libssh makes its socket without close-on-exec in the first call;
          // until this mark, a process started by another thread meanwhile
          // would inherit the connection.
          if (int fd = ssh_get_fd(h); fd >= 0) set_cloexec(fd);
          reached = reached || socket_connected(h);
          return r;
        },
        SSH_AGAIN);
    if (rc == SSH_AGAIN) return std::unexpected(SshError::timeout());
    if (rc != SSH_OK) {
      std::string why = library_error(h);
      // A disconnect is the server's answer, not a failure of the socket.
      if (watch.disconnect()) return std::unexpected(SshError::protocol(*watch.disconnect()));
      reached = reached || ssh_get_serverbanner(h) != nullptr;
      // Only a TCP connect that never succeeded moves on to the next address.
      if (!reached) {
        last_failure = why;
        continue;
      }
      // A server that hangs up during the exchange (OpenSSH past MaxStartups
      // resets it) refuses; a read or write that failed otherwise is the network's.
      auto closed = watch.peer_closed();
      return std::unexpected(closed && !*closed ? SshError::unreachable(why) : SshError::protocol(why));
    }
    // libssh has no host-key callback: the check comes right after the
    // exchange and before anything of the user's is sent.
    ssh_key raw_key = nullptr;
    int got_key = ssh_get_server_publickey(h, &raw_key);
    SshKeyPtr key(raw_key);
    if (got_key != SSH_OK || !key) return std::unexpected(SshError::protocol(library_error(h)));
    auto described = describe_host_key(key.get());
    key.reset();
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
  if (!is_valid_utf8(text.view())) return std::unexpected(SshError::key_file("stream did not contain valid UTF-8"));
  if (text.view().find('\0') != std::string_view::npos) return std::unexpected(SshError::key_file("not a private key"));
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
  FailureWatch watch;
  bool ended = false;
  int rc;
  if (auto* p = std::get_if<PasswordAuth>(&auth)) {
    // The methods first: a refused password request would use up the only
    // attempt of a server that takes passwords through keyboard-interactive
    // alone (PAM) and allows one try. "none" costs OpenSSH no attempt.
    rc = drive(
        h, deadline, [&] { return ssh_userauth_none(h, nullptr); }, SSH_AUTH_AGAIN, &ended);
    if (rc == SSH_AUTH_DENIED) {
      int offered = ssh_userauth_list(h, nullptr);
      if (offered & SSH_AUTH_METHOD_PASSWORD)
        rc = drive(
            h, deadline, [&] { return ssh_userauth_password(h, nullptr, p->password.c_str()); }, SSH_AUTH_AGAIN,
            &ended);
      else if (offered & SSH_AUTH_METHOD_INTERACTIVE)
        rc = password_by_keyboard_interactive(h, deadline, p->password, ended);
    }
    p->password.wipe();
  } else {
    ssh_key key = std::get<KeyAuth>(auth).key.get();
    rc = drive(
        h, deadline, [&] { return ssh_userauth_publickey(h, nullptr, key); }, SSH_AUTH_AGAIN, &ended);
  }
  auth = PasswordAuth{};
  if (rc != SSH_AUTH_SUCCESS && (ended || session_ended(h))) {
    // The server ending the connection in answer to a login (OpenSSH's
    // MaxAuthTries, for one) refuses it; a connection lost otherwise is not.
    if (watch.disconnect()) return std::unexpected(SshError::auth_failed());
    return std::unexpected(SshError::protocol(library_error(h)));
  }
  if (rc == SSH_AUTH_AGAIN) return std::unexpected(SshError::timeout());
  if (rc == SSH_AUTH_DENIED || rc == SSH_AUTH_PARTIAL) {
    send_disconnect(h);
    return std::unexpected(SshError::auth_failed());
  }
  if (rc != SSH_AUTH_SUCCESS) return std::unexpected(SshError::protocol(library_error(h)));
  auto driver = SessionDriver::start(std::move(opened->handle), settings);
  if (!driver) return std::unexpected(std::move(driver.error()));
  return std::make_shared<SshSession>(target, std::move(*driver));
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
    if (out_i >= 0 && out_open && (p[out_i].revents & (POLLIN | POLLHUP | POLLERR)))
      drain(channel->stream.get(), out, out_open);
    if (err_i >= 0 && (p[err_i].revents & (POLLIN | POLLHUP | POLLERR))) drain(channel->errors.get(), err, err_open);
  }
  if (channel->outcome.wait_until(deadline) != std::future_status::ready) return std::unexpected(SshError::timeout());
  const ChannelOutcome& end = channel->outcome.get();
  if (end.session_lost) return std::unexpected(SshError::protocol("соединение потеряно"));
  return CommandOutput{lossy_utf8(out), lossy_utf8(err), end.exit_status};
}

void disconnect(SshSession& session) { session.disconnect(); }

}  // namespace qv
