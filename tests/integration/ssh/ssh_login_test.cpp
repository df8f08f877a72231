// Logins against servers set up other ways: Dropbear beside OpenSSH, OpenSSH
// ending the login itself, passwords only through keyboard-interactive, and
// servers that hang up before the key exchange.
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "integration/ssh/ssh_env.hpp"
#include "ssh/ssh_state.hpp"
#include "support/files.hpp"
#include "support/server_log.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Json password_auth(const std::string& pw) { return Json{{"method", "password"}, {"password", pw}}; }
Json key_auth(const std::string& name) { return Json{{"method", "key"}, {"path", key_path(name)}}; }
Json connect_args(const SshTarget& t, Json auth) { return Json{{"target", target_json(t)}, {"auth", std::move(auth)}}; }

// The probe's answer; its key is then trusted.
Answer probe_and_trust(App& app, const SshTarget& t) {
  auto probe = app.call("ssh_probe_host", Json{{"target", target_json(t)}});
  if (probe) {
    Json args{{"target", target_json(t)}, {"hostKey", (*probe)["hostKey"]}};
    EXPECT_TRUE(app.call("ssh_trust_host", args).has_value());
  }
  return probe;
}

// ssh_connect answers a session on which commands run as the test user.
void expect_login(App& app, const SshTarget& t, const Json& auth) {
  auto r = app.call("ssh_connect", connect_args(t, auth));
  ASSERT_TRUE(r.has_value()) << auth["method"] << ": " << r.error().dump();
  auto entry = app.states->get<SshState>()->sessions->get(r->get<std::string>());
  ASSERT_TRUE(entry.has_value());
  auto out = run_command(10s, *(*entry)->session, "id -un");
  ASSERT_TRUE(out.has_value()) << out.error().debug();
  EXPECT_EQ(out->stdout_text, env("QV_SSH_USER") + "\n");
}

struct ServerKind {
  const char* name;
  const char* port_variable;
  const char* host_key;  // public half, in QV_SSHD_DIR
  const char* log;
  const char* disconnect_seen;  // the server's log line for a received disconnect
};

class Logins : public ::testing::TestWithParam<ServerKind> {};

// Probe, trust, refused and accepted logins through the commands the page
// calls; every refused login answers at once and the server sees the
// disconnect, also after a probe.
TEST_P(Logins, ThroughTheCommands) {
  const ServerKind& kind = GetParam();
  App app;
  auto t = server(port_of(kind.port_variable));
  ServerLog log{env("QV_SSHD_DIR") + "/" + kind.log};

  auto probe = probe_and_trust(app, t);
  ASSERT_TRUE(probe.has_value()) << probe.error().dump();
  ssh_key key = nullptr;
  ASSERT_EQ(ssh_pki_import_pubkey_file((env("QV_SSHD_DIR") + "/" + kind.host_key).c_str(), &key), SSH_OK);
  SshKeyPtr host_key(key);
  auto described = describe_host_key(host_key.get());
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ((*probe)["hostKey"]["fingerprint"], described->fingerprint);
  EXPECT_EQ(log.since(kind.disconnect_seen, 1), 1u) << slurp(log.path);

  struct Refused {
    const char* what;
    Json auth;
  };
  for (const auto& c : {Refused{"wrong password", password_auth("not the password")},
                        Refused{"key not authorised", key_auth("id_unlisted")}}) {
    ServerLog attempt{log.path};
    auto start = Clock::now();
    auto r = app.call("ssh_connect", connect_args(t, c.auth));
    EXPECT_EQ(code_of(r), "SSH_AUTH_FAILED") << c.what << ": " << (r ? r->dump() : r.error().dump());
    EXPECT_LT(Clock::now() - start, 5s) << c.what;
    EXPECT_EQ(attempt.since(kind.disconnect_seen, 1), 1u) << c.what << "\n" << slurp(log.path);
  }

  for (const auto& auth : {password_auth(env("QV_SSH_PASSWORD")), key_auth("id_ed25519"), key_auth("id_rsa")})
    expect_login(app, t, auth);
}

INSTANTIATE_TEST_SUITE_P(Servers, Logins,
                         ::testing::Values(ServerKind{"OpenSSH", "QV_SSHD_PORT", "hostkey_ed25519.pub", "sshd_main.log",
                                                      ":11: "},
                                           ServerKind{"Dropbear", "QV_DROPBEAR_PORT", "dropbear_ed25519.pub",
                                                      "dropbear.log", "Disconnect received"}),
                         [](const auto& info) { return std::string(info.param.name); });

std::string trusted_fingerprint_of(const SshTarget& t) {
  auto opened = open_connection(SshClientSettings{}, t, std::nullopt);
  EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().debug());
  if (!opened) return "";
  auto key = take_presented_host_key(*opened->slot);
  send_disconnect(opened->handle.get());
  return key ? key->fingerprint : "";
}

// OpenSSH with MaxAuthTries 1 ends the connection after the first refusal,
// in place of an answer to it.
TEST(SshLogin, ServerEndingTheLoginRefusesItAtOnce) {
  auto t = server(port_of("QV_SSHD_STRICT_PORT"));
  std::string fingerprint = trusted_fingerprint_of(t);
  struct Case {
    const char* what;
    std::function<SshAuthChoice()> auth;
  };
  std::vector<Case> cases = {
      {"wrong password", [] { return PasswordAuth{SecretString("not the password")}; }},
      {"key not authorised", [] { return KeyAuth{*read_private_key_file(key_path("id_unlisted"), std::nullopt)}; }},
  };
  ServerLog log{env("QV_SSHD_DIR") + "/sshd_strict.log"};
  for (auto& c : cases) {
    auto start = Clock::now();
    auto s = connect_and_authenticate(SshClientSettings{}, t, fingerprint, c.auth());
    auto took = Clock::now() - start;
    ASSERT_FALSE(s.has_value()) << c.what;
    EXPECT_EQ(s.error(), SshError::auth_failed()) << c.what << ": " << s.error().debug();
    EXPECT_LT(took, 5s) << c.what;
  }
  EXPECT_EQ(log.since("Too many authentication failures", cases.size()), cases.size()) << slurp(log.path);
  // The server itself lets a right password in.
  auto s =
      connect_and_authenticate(SshClientSettings{}, t, fingerprint, PasswordAuth{SecretString(env("QV_SSH_PASSWORD"))});
  ASSERT_TRUE(s.has_value()) << s.error().debug();
}

// PAM behind keyboard-interactive, password authentication off; also with
// MaxAuthTries 1, where a password request sent first would use up the one try.
TEST(SshLogin, PasswordThroughKeyboardInteractive) {
  for (const auto& [port, log_name] : {std::pair{"QV_SSHD_KBDINT_PORT", "sshd_kbdint.log"},
                                       std::pair{"QV_SSHD_KBDINT_STRICT_PORT", "sshd_kbdint_strict.log"}}) {
    SCOPED_TRACE(port);
    App app;
    auto t = server(port_of(port));
    auto probe = probe_and_trust(app, t);
    ASSERT_TRUE(probe.has_value()) << probe.error().dump();

    auto wrong = app.call("ssh_connect", connect_args(t, password_auth("not the password")));
    EXPECT_EQ(code_of(wrong), "SSH_AUTH_FAILED") << (wrong ? wrong->dump() : wrong.error().dump());

    ServerLog log{env("QV_SSHD_DIR") + "/" + log_name};
    for (const auto& auth : {password_auth(env("QV_SSH_PASSWORD")), key_auth("id_ed25519")}) expect_login(app, t, auth);
    EXPECT_EQ(log.since("Accepted keyboard-interactive/pam for " + env("QV_SSH_USER"), 1), 1u) << slurp(log.path);
  }
}

// A server that answers the version exchange with a disconnect is heard: its
// reason, not a socket error.
TEST(SshConnect, DisconnectBeforeKeyExchangeCarriesTheServersReason) {
  App app;
  auto t = server(port_of("QV_SSHD_REFUSING_PORT"));
  for (int i = 0; i < 5; ++i) {  // the reason must not depend on how the bytes arrive
    auto probe = app.call("ssh_probe_host", Json{{"target", target_json(t)}});
    EXPECT_EQ(code_of(probe), "SSH_PROTOCOL") << (probe ? probe->dump() : probe.error().dump());
    EXPECT_NE(message_of(probe).find(env("QV_REFUSAL_TEXT")), std::string::npos) << message_of(probe);
  }
  auto login =
      connect_and_authenticate(SshClientSettings{}, t, "SHA256:x", PasswordAuth{SecretString(env("QV_SSH_PASSWORD"))});
  ASSERT_FALSE(login.has_value());
  EXPECT_EQ(login.error().kind, SshError::Kind::Protocol) << login.error().debug();

  // Hanging up before its version line (OpenSSH past MaxStartups) is the
  // server's doing too; libssh drops the line it wrote.
  auto hangup = app.call("ssh_probe_host", Json{{"target", target_json(server(port_of("QV_SSHD_HANGUP_PORT")))}});
  EXPECT_EQ(code_of(hangup), "SSH_PROTOCOL") << (hangup ? hangup->dump() : hangup.error().dump());
}

}  // namespace
}  // namespace qv::test
