/*
 * Installs the agent on a server reached through a registered SSH session. It checks that the host
 * is trusted, loads or creates the device key, makes a fresh agent token, hashes the password the
 * page supplied, and stores the token in the keyring. It then runs the installer steps in turn on
 * one shared InstallContext and sends progress events to the page's channel. When a step fails,
 * the previous token is restored unless the new token's hash is already in the server's config. On
 * success the server is recorded with the reported agent version and the session is removed.
 */
#include "commands/ssh/install_agent.hpp"

#include <sodium.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "commands/command_errors.hpp"
#include "commands/servers/state.hpp"
#include "commands/servers/stored_server.hpp"
#include "installer/steps.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/ssh_state.hpp"
#include "state/dirs.hpp"
#include "state/file_helpers.hpp"
#include "state/secret_store.hpp"

namespace qv {

std::expected<SecretString, DeviceKeyError> new_agent_token() {
  unsigned char raw[32];
  std::size_t got = 0;
  // Loops because getrandom may return fewer bytes than asked or be interrupted; EINTR retries
  // without advancing.
  while (got < sizeof raw) {
    ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      sodium_memzero(raw, sizeof raw);
      return std::unexpected(DeviceKeyError{DeviceKeyError::Kind::Random, std::strerror(errno)});
    }
    got += static_cast<std::size_t>(n);
  }
  char hex[65];
  // sodium_bin2hex writes 64 digits and a terminating NUL, hence 65 bytes; the token takes only
  // the 64 digits, and both buffers are wiped afterwards.
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  SecretString token(std::string_view(hex, 64));
  sodium_memzero(raw, sizeof raw);
  sodium_memzero(hex, sizeof hex);
  return token;
}

std::expected<std::string, DeviceKeyError> hash_server_password(const SecretString& password) {
  if (sodium_init() < 0)
    return std::unexpected(DeviceKeyError{DeviceKeyError::Kind::Broken, "libsodium не запустился"});
  char out[crypto_pwhash_STRBYTES];
  auto pw = password.view();
  // 19456u * 1024u is the memory limit in bytes; any nonzero result is reported with the memory
  // message.
  if (crypto_pwhash_str_alg(out, pw.data(), pw.size(), 2, 19456u * 1024u, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::unexpected(DeviceKeyError{DeviceKeyError::Kind::Broken, "Argon2id: недостаточно памяти"});
  // The PHC string ends at its NUL inside out, so the std::string stops there.
  return std::string(out);
}

namespace {

Answer install_agent_command(const Call& call) {
  auto state = call.state<SshState>("state");
  if (!state) return std::unexpected(state.error());
  auto servers = call.state<ServerState>("servers");
  if (!servers) return std::unexpected(servers.error());
  auto id = call.arg<std::string>("sessionId");
  if (!id) return std::unexpected(id.error());
  StoredAppearance look;
  // A missing or null appearance is left unset here, and appearance_with_defaults fills in what is
  // unset.
  if (auto it = call.args().find("appearance"); it != call.args().end() && !it->is_null()) {
    auto parsed = parse_appearance_argument(*it);
    if (!parsed) return std::unexpected(call.argument_error("appearance", parsed.error()));
    look = *parsed;
  }
  look = appearance_with_defaults(look);
  // serverPassword is read by hand: a missing key gets its own message, a non-string gets an
  // argument error, and the value is held only as a SecretString.
  auto pw_arg = call.args().find("serverPassword");
  if (pw_arg == call.args().end())
    return std::unexpected(Json("command ssh_install_agent missing required key serverPassword"));
  if (!pw_arg->is_string()) return std::unexpected(call.argument_error("serverPassword", "expected a string"));
  const SecretString server_password(pw_arg->get_ref<const std::string&>());
  auto channel = call.channel("onEvent");
  if (!channel) return std::unexpected(channel.error());

  if (auto g = require_main_window(call.window()); !g) return reject(g.error());
  auto entry = (*state)->sessions->get(*id);
  if (!entry) return reject(to_command_error(entry.error()));
  std::shared_ptr<SshSession> session = (*entry)->session;
  std::optional<SecretString> login_password = (*entry)->password;
  // The registry handle is released early; the steps use the shared session pointer and the copied
  // password.
  entry->reset();
  const SshTarget target = session->target();
  // The target's known-hosts key serves as the server id and names the keyring account.
  const std::string server_id = known_host_key(target);

  std::optional<std::string> fingerprint;
  {
    std::lock_guard lock((*state)->known_hosts->lock);
    fingerprint = trusted_fingerprint((*state)->known_hosts->file, server_id);
  }
  if (!fingerprint) return reject(to_command_error(SshError::host_not_trusted()));

  KeyringStore secrets;
  auto device_key = load_or_create_device_key(secrets, device_key_comment());
  if (!device_key) return reject(to_command_error(device_key.error()));
  auto token = new_agent_token();
  if (!token) return reject(to_command_error(token.error()));
  auto password_hash = hash_server_password(server_password);
  if (!password_hash) return reject(to_command_error(password_hash.error()));

  const std::string account = fmt::format("agent-token:{}", server_id);
  // A read that fails is not "no previous token": restoring would then delete a token we could not see.
  auto previous = secrets.get(account);
  if (!previous) return reject(to_command_error(previous.error()));
  // The new token is stored before any step runs; a failing step puts the previous one back unless
  // token_in_config is set.
  if (auto stored = secrets.set(account, *token); !stored) return reject(to_command_error(stored.error()));

  InstallContext context;
  context.trusted_fingerprint = *fingerprint;
  // The context gets the token's SHA-256, not the token itself.
  context.token_sha256 = sha256_hex(token->view());
  context.password_argon2 = std::move(*password_hash);
  // The login password moves into the privileged shell, which is also told whether the login user
  // is root.
  context.shell = PrivilegedShell{std::move(login_password), session, target.user == "root"};
  if (auto dir = app_data_dir()) context.data_dir = *dir;
  context.session = session;
  context.device_key = *device_key;
  context.ssh = **state;
  context.style = *look.style;
  context.brand = *look.brand;
  context.theme = *look.theme;
  context.motion = *look.motion;
  context.language = *look.language;

  const LogSink log = [&](const std::string& line) { channel->send(log_event(line)); };
  for (auto& step : installer_steps()) {
    channel->send(step_started_event(step->id()));
    // Steps run in installer_steps order and share the context; the first failure ends the
    // command.
    auto done = step->run(context, log);
    if (done) {
      channel->send(step_finished_event(step->id()));
      continue;
    }
    CommandError error = to_command_error(done.error());
    channel->send(step_failed_event(step->id(), error));
    // Keep the token the server's agent.toml trusts: the previous one unless the
    // new hash is known to be there, or this computer is locked out.
    if (!context.token_in_config) {
      // A previous token is written back; when there was none, the account is removed. A failed
      // restore is only printed to stderr, and the command still rejects with the step's error.
      auto restored = *previous ? secrets.set(account, **previous) : secrets.remove(account);
      if (!restored)
        std::fprintf(stderr, "не удалось вернуть прежний доступ к серверу: %s\n", restored.error().text().c_str());
    }
    return reject(error);
  }
  channel->send(completed_event());

  std::string version = context.agent_version.get();
  // An installer that reports no version falls back to kAppVersion.
  if (version.empty()) version = kAppVersion;
  const ServerProfile record{server_id, target, seconds_since_epoch_now(), version};
  if (auto saved = record_server(**servers, record); !saved) return reject(saved.error());
  (*state)->sessions->remove(*id);
  return server_profile_to_json(record);
}

}  // namespace

void register_install_agent_command(CommandRegistry& registry) {
  registry.add("ssh_install_agent", CommandMode::Task, install_agent_command);
}

}  // namespace qv
