// The ssh_ commands against real sshd, as the page calls them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "commands/command_errors.hpp"
#include "integration/ssh/ssh_env.hpp"
#include "ssh/ssh_state.hpp"
#include "support/files.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

Json probe_args(const SshTarget& t) { return Json{{"target", target_json(t)}}; }

Json password_auth(const std::string& pw) { return Json{{"method", "password"}, {"password", pw}}; }
Json key_auth(const std::string& path, const Json& passphrase = nullptr) {
  Json a{{"method", "key"}, {"path", path}};
  if (!passphrase.is_null()) a["passphrase"] = passphrase;
  return a;
}
Json connect_args(const SshTarget& t, Json auth) { return Json{{"target", target_json(t)}, {"auth", std::move(auth)}}; }

HostKey trust_presented(App& app, const SshTarget& t) {
  auto probe = app.call("ssh_probe_host", probe_args(t));
  EXPECT_TRUE(probe.has_value());
  HostKey key{(*probe)["hostKey"]["algorithm"], (*probe)["hostKey"]["fingerprint"]};
  Json args{{"target", target_json(t)}, {"hostKey", (*probe)["hostKey"]}};
  EXPECT_TRUE(app.call("ssh_trust_host", args).has_value());
  return key;
}

std::string host_key_fingerprint(const std::string& pub_file) {
  ssh_key key = nullptr;
  EXPECT_EQ(ssh_pki_import_pubkey_file(pub_file.c_str(), &key), SSH_OK);
  auto d = describe_host_key(key);
  ssh_key_free(key);
  return d ? d->fingerprint : "";
}

std::size_t open_fds() {
  std::size_t n = 0;
  for (auto& e : std::filesystem::directory_iterator("/proc/self/fd")) (void)e, ++n;
  return n;
}

TEST(SshCommands, ProbeNewThenTrustedThenChanged) {
  App app;
  auto t = server();
  auto first = app.call("ssh_probe_host", probe_args(t));
  ASSERT_TRUE(first.has_value()) << first.error().dump();
  EXPECT_EQ((*first)["status"], (Json{{"kind", "new"}}));
  EXPECT_EQ((*first)["hostKey"]["algorithm"], "ssh-ed25519");
  EXPECT_EQ((*first)["hostKey"]["fingerprint"], host_key_fingerprint(env("QV_SSHD_DIR") + "/hostkey_ed25519.pub"));
  EXPECT_EQ(json::to_compact(*first).find("{\"hostKey\":{\"algorithm\":"), 0u);

  // Upper case and blanks name the same server.
  SshTarget shouty = t;
  shouty.host = "  " + t.host + " ";
  Json args{{"target", target_json(shouty)}, {"hostKey", (*first)["hostKey"]}};
  ASSERT_TRUE(app.call("ssh_trust_host", args).has_value());
  auto known = app.call("ssh_probe_host", probe_args(t));
  ASSERT_TRUE(known.has_value());
  EXPECT_EQ((*known)["status"], (Json{{"kind", "known"}}));

  // The server's other (RSA) key stands for a key that changed since it was trusted.
  std::string rsa = host_key_fingerprint(env("QV_SSHD_DIR") + "/hostkey_rsa.pub");
  Json other{{"target", target_json(t)}, {"hostKey", {{"algorithm", "ssh-rsa"}, {"fingerprint", rsa}}}};
  ASSERT_TRUE(app.call("ssh_trust_host", other).has_value());
  auto changed = app.call("ssh_probe_host", probe_args(t));
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ((*changed)["status"], (Json{{"kind", "changed"}, {"previous", rsa}}));

  auto refused = app.call("ssh_connect", connect_args(t, password_auth(env("QV_SSH_PASSWORD"))));
  EXPECT_EQ(code_of(refused), "SSH_HOST_KEY_MISMATCH");
  EXPECT_EQ(message_of(refused), "ключ сервера изменился: ожидался " + rsa + ", получен " +
                                     (*first)["hostKey"]["fingerprint"].get<std::string>());

  std::string text = slurp(std::filesystem::path(env("XDG_CONFIG_HOME")) / "com.tolvanu.quorvel" / "known_hosts.json");
  EXPECT_NE(text.find("\"" + known_host_key(t) + "\": {\n      \"algorithm\": \"ssh-rsa\""), std::string::npos) << text;
}

TEST(SshCommands, LoginsAnswerNumberedSessionsAndDisconnect) {
  App app;
  auto t = server();
  trust_presented(app, t);
  struct Case {
    const char* name;
    Json auth;
  };
  std::vector<Case> cases = {
      {"password", password_auth(env("QV_SSH_PASSWORD"))},
      {"ed25519", key_auth(key_path("id_ed25519"))},
      {"rsa openssh", key_auth(key_path("id_rsa"))},
      {"rsa pem", key_auth(key_path("id_rsa_pem"))},
      {"encrypted", key_auth(key_path("id_ed25519_enc"), env("QV_SSH_KEY_PASSPHRASE"))},
      // typed as the connect step's hint shows it: in the home directory
      {"ed25519 under ~/", key_auth("~/.ssh/id_ed25519")},
  };
  std::filesystem::create_directories(std::filesystem::path(env("HOME")) / ".ssh");
  std::filesystem::copy_file(key_path("id_ed25519"), std::filesystem::path(env("HOME")) / ".ssh" / "id_ed25519",
                             std::filesystem::copy_options::overwrite_existing);
  auto wrong = app.call("ssh_connect", connect_args(t, password_auth("not the password")));
  EXPECT_EQ(code_of(wrong), "SSH_AUTH_FAILED");
  EXPECT_EQ(message_of(wrong), "неверный логин, пароль или ключ");
  int n = 0;
  for (auto& c : cases) {
    auto r = app.call("ssh_connect", connect_args(t, c.auth));
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().dump();
    EXPECT_EQ(*r, Json("ssh-" + std::to_string(++n))) << c.name;  // a failed login takes no number
  }
  auto state = app.states->get<SshState>();
  auto entry = state->sessions->get("ssh-1");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ((*entry)->password->view(), env("QV_SSH_PASSWORD"));
  EXPECT_FALSE((*state->sessions->get("ssh-2"))->password.has_value());
  auto session = (*entry)->session;
  auto out = run_command(10s, *session, "id -un");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text, env("QV_SSH_USER") + "\n");

  EXPECT_EQ(app.call("ssh_disconnect", Json{{"sessionId", "ssh-1"}}), Answer(Json(nullptr)));
  EXPECT_EQ(app.call("ssh_disconnect", Json{{"sessionId", "ssh-1"}}), Answer(Json(nullptr)));
  EXPECT_EQ(app.call("ssh_disconnect", Json{{"sessionId", "ssh-99"}}), Answer(Json(nullptr)));
  for (int i = 0; i < 100 && session->is_open(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(session->is_open());
  EXPECT_EQ(state->sessions->get("ssh-1").error().kind, SshError::Kind::SessionNotFound);
}

TEST(SshCommands, KeyFileFailuresAnswerPromptly) {
  App app;
  auto t = server();
  trust_presented(app, t);
  std::string dir = env("QV_TEST_TMP");
  std::string fifo = dir + "/key.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string huge = dir + "/huge.key";
  { std::ofstream(huge).put('x'); }
  std::filesystem::resize_file(huge, 4ull << 30);  // sparse
  std::string garbage = dir + "/garbage.key";
  { std::ofstream(garbage) << "not a key\n"; }
  std::string not_utf8 = dir + "/latin1.key";
  { std::ofstream(not_utf8) << "\xff\xfe"; }
  // Forms a lenient decoder lets through: an overlong "/" and a surrogate.
  std::string overlong = dir + "/overlong.key";
  { std::ofstream(overlong) << "-----BEGIN OPENSSH PRIVATE KEY-----\n\xc0\xaf\n"; }
  std::string surrogate = dir + "/surrogate.key";
  { std::ofstream(surrogate) << "\xed\xa0\x80\n"; }
  struct Case {
    Json auth;
    std::string message;
  };
  std::vector<Case> cases = {
      {key_auth(dir + "/missing"), "не удалось прочитать ключ: No such file or directory (os error 2)"},
      {key_auth(dir), "не удалось прочитать ключ: Is a directory (os error 21)"},
      {key_auth(fifo), "не удалось прочитать ключ: not a regular file"},
      {key_auth("/dev/zero"), "не удалось прочитать ключ: not a regular file"},
      {key_auth(huge), "не удалось прочитать ключ: file is larger than 1048576 bytes"},
      {key_auth(garbage), "не удалось прочитать ключ: not a private key"},
      {key_auth(not_utf8), "не удалось прочитать ключ: stream did not contain valid UTF-8"},
      {key_auth(overlong), "не удалось прочитать ключ: stream did not contain valid UTF-8"},
      {key_auth(surrogate), "не удалось прочитать ключ: stream did not contain valid UTF-8"},
      {key_auth(key_path("id_ed25519_enc")),
       "не удалось прочитать ключ: the key is encrypted and no passphrase was given"},
      {key_auth(key_path("id_ed25519_enc"), "wrong"),
       "не удалось прочитать ключ: not a private key, or the passphrase is wrong"},
  };
  std::size_t fds = open_fds();
  for (auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    auto r = app.call("ssh_connect", connect_args(t, c.auth));
    EXPECT_EQ(code_of(r), "SSH_KEY_FILE") << c.auth.dump();
    EXPECT_EQ(message_of(r), c.message);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << c.auth.dump();
  }
  EXPECT_EQ(open_fds(), fds);
}

TEST(SshCommands, UntrustedServerIsRefusedWithoutContact) {
  App app;
  // Nothing listens on this port: a contact would answer SSH_UNREACHABLE.
  auto t = server(port_of("QV_SSHD_CLOSED_PORT"));
  auto r = app.call("ssh_connect", connect_args(t, key_auth("/nonexistent/key")));
  EXPECT_EQ(code_of(r), "SSH_HOST_NOT_TRUSTED");
  SshTarget invalid{"bad host!", 22, "root"};
  EXPECT_EQ(code_of(app.call("ssh_connect", connect_args(invalid, password_auth("x")))), "SSH_HOST_NOT_TRUSTED");
}

TEST(SshCommands, UnreachableAndSilentServers) {
  App app;
  auto closed = app.call("ssh_probe_host", probe_args(server(port_of("QV_SSHD_CLOSED_PORT"))));
  EXPECT_EQ(code_of(closed), "SSH_UNREACHABLE");
  EXPECT_EQ(message_of(closed).rfind("сервер недоступен: ", 0), 0u);

  SshClientSettings quick;
  quick.connect_timeout = 1500ms;
  auto start = std::chrono::steady_clock::now();
  auto silent = open_connection(quick, server(port_of("QV_SSHD_SILENT_PORT")), std::nullopt);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error(), SshError::timeout());
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 4s);
}

TEST(SshCommands, BadInputGetsItsErrorAndLeavesNothingOpen) {
  App app;
  auto t = server();
  trust_presented(app, t);
  std::size_t fds = open_fds();
  struct Case {
    SshTarget target;
    const char* field;
  };
  std::vector<Case> targets = {
      {{std::string(254, 'a'), 22, "u"}, "host"},
      {{"   ", 22, "u"}, "host"},
      {{"", 22, "u"}, "host"},
      {{"сервер.рф", 22, "u"}, "host"},
      {{"a b", 22, "u"}, "host"},
      {{"host", 0, "u"}, "port"},
      {{"bad/host", 0, "u"}, "host"},
      {{"host", 22, ""}, "user"},
      {{"host", 22, std::string(33, 'u')}, "user"},
      {{"host", 22, "me@there"}, "user"},
      {{"host", 22, " root"}, "user"},
  };
  for (auto& c : targets) {
    auto r = app.call("ssh_probe_host", probe_args(c.target));
    EXPECT_EQ(code_of(r), "SSH_INVALID_TARGET") << c.target.host << "/" << c.target.user;
    EXPECT_EQ(message_of(r), std::string("неверное поле подключения: ") + c.field);
    EXPECT_EQ(code_of(app.call("ssh_trust_host", Json{{"target", target_json(c.target)},
                                                      {"hostKey", {{"algorithm", "a"}, {"fingerprint", "f"}}}})),
              "SSH_INVALID_TARGET");
  }
  EXPECT_TRUE(validate_target({std::string(253, 'a'), 1, "a-b.c_D9"}).has_value());
  EXPECT_TRUE(validate_target({" Example.COM ", 22, std::string(32, 'u')}).has_value());
  EXPECT_EQ(known_host_key({" Example.COM ", 22, "u"}), "example.com:22");
  EXPECT_EQ(known_host_key({"[::1]", 2222, "u"}), "[::1]:2222");

  // A zero byte must not shorten a password or a command.
  std::string pw = env("QV_SSH_PASSWORD") + std::string(1, '\0') + "tail";
  EXPECT_EQ(code_of(app.call("ssh_connect", connect_args(t, password_auth(pw)))), "SSH_AUTH_FAILED");
  auto session = login(SshClientSettings{}, t);
  ASSERT_TRUE(session);
  auto nul = run_command(10s, *session, std::string("echo a") + '\0' + "; reboot");
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(to_command_error(nul.error()), (CommandError{"SSH_PROTOCOL", "ошибка SSH: команда содержит нулевой байт"}));
  session->disconnect();
  session.reset();

  // Arguments the shell cannot decode never reach the command.
  auto missing = app.call("ssh_connect", Json{{"target", target_json(t)}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().is_string());
  for (Json auth : {Json{{"password", "x"}}, Json{{"method", "token"}}, Json{{"method", "key"}},
                    Json{{"method", "password"}}, Json{{"method", "password"}, {"password", 5}}}) {
    auto r = app.call("ssh_connect", connect_args(t, auth));
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is_string()) << auth.dump();
  }
  auto no_fp = app.call("ssh_trust_host", Json{{"target", target_json(t)}, {"hostKey", {{"algorithm", "x"}}}});
  ASSERT_FALSE(no_fp.has_value());
  EXPECT_NE(no_fp.error().get<std::string>().find("missing field `fingerprint`"), std::string::npos);
  auto big_port = app.call("ssh_probe_host", Json{{"target", {{"host", "h"}, {"port", 70000}, {"user", "u"}}}});
  ASSERT_FALSE(big_port.has_value());
  EXPECT_TRUE(big_port.error().is_string());

  // Only "main" may call them, and nothing happens otherwise.
  for (const char* command : {"ssh_probe_host", "ssh_trust_host", "ssh_connect", "ssh_disconnect"}) {
    Json args{{"target", target_json(t)},
              {"auth", password_auth("x")},
              {"hostKey", {{"algorithm", "a"}, {"fingerprint", "f"}}},
              {"sessionId", "ssh-1"}};
    auto r = app.call(command, args, "tray-panel");
    EXPECT_EQ(serialize_command_error({"COMMAND_NOT_FOR_PAGE", "окно «tray-panel» не может звать команды приложения"}),
              r.error());
  }
  auto probe = app.call("ssh_probe_host", probe_args(t));
  EXPECT_EQ((*probe)["status"]["kind"], "known");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(open_fds(), fds);
}

TEST(SshCommands, UsersOpenSshFilesChangeNothing) {
  App app;
  auto t = server();
  auto before = app.call("ssh_probe_host", probe_args(t));
  ASSERT_TRUE(before.has_value());
  auto ssh_dir = std::filesystem::path(env("HOME")) / ".ssh";
  std::filesystem::create_directories(ssh_dir);
  std::ifstream rsa_pub(env("QV_SSHD_DIR") + "/hostkey_rsa.pub");
  std::string rsa_line;
  std::getline(rsa_pub, rsa_line);
  {
    std::ofstream config(ssh_dir / "config");
    config << "Host *\n  HostName 127.0.0.9\n  Port " << env("QV_SSHD_CLOSED_PORT")
           << "\n  User nobody\n  HostKeyAlgorithms rsa-sha2-512,rsa-sha2-256\n  ProxyCommand /bin/false\n";
    std::ofstream known(ssh_dir / "known_hosts");
    known << "[" << t.host << "]:" << t.port << " " << rsa_line << "\n" << t.host << " " << rsa_line << "\n";
  }
  auto after = app.call("ssh_probe_host", probe_args(t));
  ASSERT_TRUE(after.has_value()) << after.error().dump();
  EXPECT_EQ((*after)["hostKey"], (*before)["hostKey"]);
  trust_presented(app, t);
  auto r = app.call("ssh_connect", connect_args(t, password_auth(env("QV_SSH_PASSWORD"))));
  ASSERT_TRUE(r.has_value()) << r.error().dump();
  auto entry = app.states->get<SshState>()->sessions->get(r->get<std::string>());
  auto out = run_command(10s, *(*entry)->session, "id -un");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text, env("QV_SSH_USER") + "\n");
}

TEST(SshCommands, ReachableThroughQuorvelCall) {
  auto t = server();
  std::string script = env("QV_TEST_TMP") + "/calls.txt";
  {
    std::ofstream f(script);
    f << "main ssh_probe_host " << json::to_compact(probe_args(t)) << "\n";
  }
  auto run = [&](const std::string& input) {
    {
      std::ofstream f(script);
      f << input;
    }
    std::string cmd = env("QV_CALL") + " - < " + script;
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
  };
  std::string probe = run("main ssh_probe_host " + json::to_compact(probe_args(t)) + "\n");
  auto line = json::parse_strict(probe.substr(0, probe.find('\n')));
  ASSERT_TRUE(line.has_value()) << probe;
  Json host_key = (*line)["value"]["hostKey"];
  Json trust{{"target", target_json(t)}, {"hostKey", host_key}};
  std::string out = run("main ssh_trust_host " + json::to_compact(trust) + "\nmain ssh_connect " +
                        json::to_compact(connect_args(t, password_auth(env("QV_SSH_PASSWORD")))) +
                        "\nmain ssh_disconnect {\"sessionId\":\"ssh-1\"}\n");
  EXPECT_EQ(out, "{\"ok\":true,\"value\":null}\n{\"ok\":true,\"value\":\"ssh-1\"}\n{\"ok\":true,\"value\":null}\n");
}

}  // namespace
}  // namespace qv::test
