/*
 * Decodes the page's SSH arguments from JSON and implements the SSH task commands. The host probe
 * connects once to read the presented key and compares it with known hosts, and trust stores a key
 * under the same known-host key. Connect requires a trusted fingerprint, logs in by password or
 * key file, and registers the session, keeping a copy of the password. Disconnect and preflight
 * then address that session by the id that connect answered.
 */
#include "commands/ssh/ssh_commands.hpp"

#include <chrono>
#include <filesystem>

#include "command/opening.hpp"
#include "commands/command_errors.hpp"
#include "preflight/preflight.hpp"
#include "ssh/client.hpp"
#include "ssh/ssh_state.hpp"
#include "state/dirs.hpp"

namespace qv::json {

std::expected<SshTarget, std::string> Decoder<SshTarget>::decode(const Json& v) {
  SshTarget t;
  ObjectReader r(v, "struct SshTarget");
  r.field("host", t.host).field("port", t.port).field("user", t.user);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return t;
}

std::expected<HostKey, std::string> Decoder<HostKey>::decode(const Json& v) {
  HostKey k;
  ObjectReader r(v, "struct HostKey");
  r.field("algorithm", k.algorithm).field("fingerprint", k.fingerprint);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  return k;
}

std::expected<SshAuth, std::string> Decoder<SshAuth>::decode(const Json& v) {
  // Internally tagged: the "method" field sits beside the variant's own fields in the same object.
  if (!v.is_object()) return std::unexpected(invalid_type(v, "internally tagged enum SshAuth"));
  auto tag = v.find("method");
  if (tag == v.end()) return std::unexpected(std::string("missing field `method`"));
  // Index 0 stands for "password" and 1 for "key"; any other tag is an error from decode_variant.
  auto which = decode_variant(*tag, {"password", "key"});
  if (!which) return std::unexpected(which.error());
  SshAuth a;
  // A string is copied straight into a SecretString; any other JSON type is a type error.
  auto secret = [&](const Json& s) -> std::expected<SecretString, std::string> {
    if (!s.is_string()) return std::unexpected(invalid_type(s, "a string"));
    return SecretString(s.get_ref<const std::string&>());
  };
  if (*which == 0) {
    a.method = SshAuth::Method::Password;
    auto p = v.find("password");
    if (p == v.end()) return std::unexpected(std::string("missing field `password`"));
    auto s = secret(*p);
    if (!s) return std::unexpected(s.error());
    a.password = std::move(*s);
    return a;
  }
  a.method = SshAuth::Method::Key;
  // For key logins only path goes through ObjectReader; passphrase is checked by hand afterwards.
  ObjectReader r(v, "struct variant SshAuth::Key");
  r.field("path", a.path);
  if (auto e = r.finish(); !e) return std::unexpected(e.error());
  if (auto p = v.find("passphrase"); p != v.end() && !p->is_null()) {
    auto s = secret(*p);
    if (!s) return std::unexpected(s.error());
    a.passphrase = std::move(*s);
  }
  return a;
}

}  // namespace qv::json

namespace qv {

namespace {

std::unexpected<Rejection> reject_ssh(SshError e) { return reject(to_command_error(e)); }

// A key path typed as on a Linux desktop ("~/.ssh/id_ed25519", as the page's
// hint shows it) names the file in the user's home directory; only a leading
// "~" or "~/" is read so, never another user's "~name".
std::filesystem::path key_file_path(const std::string& typed) {
  auto home = home_dir();
  // "~/.ssh/id" becomes the home directory joined with ".ssh/id" and a lone "~" becomes the home
  // directory; "~bob/x", and any path when no home is known, are used as typed.
  if (!home || !(typed == "~" || typed.starts_with("~/"))) return typed;
  // substr skips 2 characters for "~/" and 1 for a lone "~", which leaves an empty remainder.
  return *home / typed.substr(typed.size() > 1 ? 2 : 1);
}

Json host_key_json(const HostKey& k) {
  Json j = Json::object();
  j["algorithm"] = k.algorithm;
  j["fingerprint"] = k.fingerprint;
  return j;
}

Answer probe_host_command(const Call& call) {
  auto opening = open_main_command<SshState, SshTarget>(call, "state", "target");
  if (!opening) return std::unexpected(opening.error());
  auto& [state, target] = *opening;
  if (auto v = validate_target(target); !v) return reject_ssh(v.error());

  // Opens a connection without an expected fingerprint, takes the key the server presented, then
  // disconnects at once.
  auto opened = open_connection(*state->settings, target, std::nullopt);
  if (!opened) return reject_ssh(opened.error());
  auto presented = take_presented_host_key(*opened->slot);
  if (!presented) return reject_ssh(SshError::protocol("сервер не предъявил ключ"));
  send_disconnect(opened->handle.get());
  opened->handle.reset();

  Json status = Json::object();
  {
    auto& store = *state->known_hosts;
    std::lock_guard lock(store.lock);
    auto stored = trusted_fingerprint(store.file, known_host_key(target));
    // No stored entry gives "new", a matching one gives "known", and a different stored
    // fingerprint gives "changed" with that fingerprint as previous.
    if (!stored) {
      status["kind"] = "new";
    } else if (*stored == presented->fingerprint) {
      status["kind"] = "known";
    } else {
      status["kind"] = "changed";
      status["previous"] = *stored;
    }
  }
  Json probe = Json::object();
  probe["hostKey"] = host_key_json(*presented);
  probe["status"] = std::move(status);
  return probe;
}

Answer trust_host_command(const Call& call) {
  auto opening = open_main_command<SshState, SshTarget, HostKey>(call, "state", "target", "hostKey");
  if (!opening) return std::unexpected(opening.error());
  auto& [state, target, key] = *opening;
  if (auto v = validate_target(target); !v) return reject_ssh(v.error());
  // Stores the key under the same known-host key that probe and connect look up.
  if (auto t = trust_host_key(*state->known_hosts, known_host_key(target), std::move(key)); !t)
    return reject_ssh(t.error());
  return Json(nullptr);
}

Answer connect_command(const Call& call) {
  auto opening = open_main_command<SshState, SshTarget, SshAuth>(call, "state", "target", "auth");
  if (!opening) return std::unexpected(opening.error());
  auto& [state, target, auth] = *opening;

  std::optional<std::string> fingerprint;
  {
    auto& store = *state->known_hosts;
    std::lock_guard lock(store.lock);
    fingerprint = trusted_fingerprint(store.file, known_host_key(target));
  }
  // A host without a trusted fingerprint is rejected before any connection or credential is used.
  if (!fingerprint) return reject_ssh(SshError::host_not_trusted());

  SshAuthChoice choice;
  std::optional<SecretString> kept_password;
  if (auth.method == SshAuth::Method::Password) {
    // The password is copied for the session entry before it is moved into the auth choice; the
    // agent installer later reads this copy.
    kept_password = auth.password;
    choice = PasswordAuth{std::move(auth.password)};
  } else {
    auto key = read_private_key_file(key_file_path(auth.path), auth.passphrase);
    // The passphrase is cleared once the key file has been read, whether or not the read
    // succeeded.
    auth.passphrase.reset();
    if (!key) return reject_ssh(key.error());
    choice = KeyAuth{std::move(*key)};
  }
  auto session = connect_and_authenticate(*state->settings, target, *fingerprint, std::move(choice));
  if (!session) return reject_ssh(session.error());
  // The entry owns the session and the kept password, which is empty for key logins; the new id is
  // the answer.
  std::string id = state->sessions->register_entry(SshSessionEntry{std::move(kept_password), std::move(*session)});
  return Json(id);
}

Answer disconnect_command(const Call& call) {
  auto opening = open_main_command<SshState, std::string>(call, "state", "sessionId");
  if (!opening) return std::unexpected(opening.error());
  auto& [state, id] = *opening;
  state->sessions->remove(id);
  return Json(nullptr);
}

// Never rejects once the session is found: failed runs are results of the report.
Answer run_preflight_command(const Call& call) {
  auto opening = open_main_command<SshState, std::string>(call, "state", "sessionId");
  if (!opening) return std::unexpected(opening.error());
  auto& [state, id] = *opening;
  auto entry = state->sessions->get(id);
  if (!entry) return reject_ssh(entry.error());
  // Copies the shared session and releases the entry handle before the long preflight run.
  std::shared_ptr<SshSession> session = (*entry)->session;
  entry->reset();
  return preflight_report_json(run_preflight(*session));
}

}  // namespace

void register_ssh_commands(CommandRegistry& registry) {
  registry.add("ssh_probe_host", CommandMode::Task, probe_host_command);
  registry.add("ssh_trust_host", CommandMode::Task, trust_host_command);
  registry.add("ssh_connect", CommandMode::Task, connect_command);
  registry.add("ssh_disconnect", CommandMode::Task, disconnect_command);
  registry.add("ssh_run_preflight", CommandMode::Task, run_preflight_command);
}

}  // namespace qv
