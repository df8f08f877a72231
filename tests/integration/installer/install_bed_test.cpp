// ssh_install_agent as the main page calls it, against the simulated Ubuntu server
// with its update site publishing the stand-in agent: whole installations per
// kind of login, and each way an installation fails.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "agent_client/agent_client.hpp"
#include "app/command_setup.hpp"
#include "command/registry.hpp"
#include "installer/steps.hpp"
#include "integration/bed/bed.hpp"
#include "integration/ssh/ssh_env.hpp"
#include "json/writer.hpp"
#include "ssh/ssh_state.hpp"
#include "ssh/tunnel.hpp"
#include "state/dirs.hpp"
#include "state/file_helpers.hpp"
#include "state/secret_store.hpp"
#include "support/server_log.hpp"

namespace qv::test {
namespace {

// Records every channel message with the time it arrived; broadcasts are dropped. The mutex guards
// both vectors because messages can arrive while the test thread reads them.
class RecordingHost final : public CommandHost {
 public:
  // Channel id and name are ignored: all events of an installation land in one list.
  void send_on_channel(std::uint64_t, const std::string&, const Json& message) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(message);
    stamps_.push_back(std::chrono::steady_clock::now());
  }
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  // Clears the stamps too and returns the messages, so the two vectors stay aligned index by
  // index.
  std::vector<Json> take() {
    std::lock_guard lock(mutex_);
    stamps_.clear();
    return std::exchange(messages_, {});
  }
  // "id 1.23 s" per finished step, for the benchmark notes.
  std::string step_times() {
    // Pairs each stepStarted with the next stepFinished or stepFailed after it and prints the time
    // between their stamps; a start at 0.00 s and an end at 1.23 s gives "upload 1.23 s  ". A step
    // that never ends is left out. It must run before take(), which empties both lists.
    std::lock_guard lock(mutex_);
    std::string out;
    for (std::size_t i = 0; i < messages_.size(); ++i) {
      if (messages_[i]["kind"] != "stepStarted") continue;
      for (std::size_t j = i + 1; j < messages_.size(); ++j)
        if (messages_[j]["kind"] == "stepFinished" || messages_[j]["kind"] == "stepFailed") {
          out += fmt::format("{} {:.2f} s  ", messages_[i]["stepId"].get<std::string>(),
                             std::chrono::duration<double>(stamps_[j] - stamps_[i]).count());
          break;
        }
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<Json> messages_;
  std::vector<std::chrono::steady_clock::time_point> stamps_;
};

// The answer of one installation with the events sent during it.
struct Installed {
  Answer answer;
  std::vector<Json> events;
  std::string code() const { return code_of(answer); }
  // The events without their log lines, as "kind stepId".
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e["kind"] != "log")
        out.push_back(e["kind"].get<std::string>() +
                      (e.contains("stepId") ? " " + e["stepId"].get<std::string>() : ""));
    return out;
  }
  std::vector<std::string> logs() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e["kind"] == "log") out.push_back(e["line"].get<std::string>());
    return out;
  }
};

// Expected event sequence when the step named `failing` fails: each earlier step is started and
// finished, the failing one is started and failed, and the list ends there. For "config" that is
// upload and systemUser started and finished, then stepStarted config and stepFailed config. An id
// that matches no step, such as "", gives all six steps plus "completed".
std::vector<std::string> steps_until_failure(const std::string& failing) {
  std::vector<std::string> out;
  for (std::string id : {"upload", "systemUser", "config", "service", "health", "deviceKey"}) {
    out.push_back("stepStarted " + id);
    if (id == failing) {
      out.push_back("stepFailed " + id);
      return out;
    }
    out.push_back("stepFinished " + id);
  }
  out.push_back("completed");
  return out;
}

// "owner:group:mode" of a path inside the server, or "" when it does not exist.
bool has_owner_mode(const std::string& path, const std::string& expected) {
  // Runs stat inside the server and succeeds only when its output equals `expected`; for a missing
  // path stat prints nothing, so the result is false.
  return Bed::exec("test \"$(stat -c %U:%G:%a " + sh_quote(path) + ")\" = " + sh_quote(expected)) == 0;
}

// Whether `token` opens the agent as it starts from the agent.toml on the server
// now (as after the next reboot): its health and an entry code, as server_open asks.
bool token_opens_agent(const std::string& token) {
  // The restart makes the agent read agent.toml as it is on disk now; a new root session and
  // tunnel then reach it.
  if (Bed::exec("systemctl restart quorvel-agent") != 0) return false;
  auto session = Bed::root_session();
  if (!session) return false;
  auto tunnel = open_tunnel(session, kAgentPort);
  if (!tunnel) return false;
  const std::uint16_t port = (*tunnel)->local_port();
  // Up to 100 tries, 100 ms apart. Failing to connect is retried, but a health answer other than
  // 200 ends at once with false.
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    auto health = agent_request(port, health_request(port, token).view(), "");
    if (!health) continue;  // not listening again yet
    if (health->status != 200) return false;
    auto entry = agent_request(port, entry_code_request(port, token).view(), "");
    // True only when the entry-code answer parses as a code.
    return entry && parse_entry_code_answer(entry->status, entry->body.view()).has_value();
  }
  return false;
}

// The simulated server's sshd log from now on.
ServerLog sshd_log() {
  return ServerLog{(std::filesystem::path(Bed::var("QV_BED_LOGS")) / "sshd_default.log").string()};
}

// Whether the last public-key login in `log` ended with the client's
// disconnect (reason 11); sshd may log it a little later.
bool last_key_login_disconnected(const ServerLog& log) {
  const std::string accepted = "Accepted publickey for ";
  // Polls the log for up to 5 s in 50 ms steps.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);;) {
    const std::string text = log.text();
    // rfind picks the last public-key login. Its peer, "ADDRESS port N", is cut from between "
    // from " and " ssh2", and a disconnect from the same peer with reason 11 must follow that
    // line.
    auto at = text.rfind(accepted);
    if (at == std::string::npos) return false;
    // "... from ADDRESS port N ssh2: ..."
    auto from = text.find(" from ", at) + 6;
    auto end = text.find(" ssh2", from);
    const std::string peer = text.substr(from, end - from);
    if (text.find("Received disconnect from " + peer + ":11:", at) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

class InstallBed : public ::testing::Test {
 protected:
  // One host, one state and one registry serve the whole suite; the host key of each of the four
  // bed sshd ports is trusted once, as root.
  static void SetUpTestSuite() {
    host_ = std::make_shared<RecordingHost>();
    states_ = std::make_shared<ManagedState>();
    auto r = app::manage_command_states(*states_);
    ASSERT_TRUE(r.has_value()) << (r ? "" : r.error());
    app::register_application_commands(registry_);
    for (const char* port :
         {"QV_BED_PORT", "QV_BED_PORT_NO_FORWARDING", "QV_BED_PORT_NO_PUBKEY", "QV_BED_PORT_NO_SFTP"}) {
      SshTarget t{Bed::var("QV_BED_HOST"), Bed::port(port), "root"};
      auto probe = call("ssh_probe_host", Json{{"target", target_json(t)}});
      ASSERT_TRUE(probe.has_value()) << probe.error().dump();
      ASSERT_TRUE(
          call("ssh_trust_host", Json{{"target", target_json(t)}, {"hostKey", (*probe)["hostKey"]}}).has_value());
    }
  }
  // The sessions' owner threads must end before the process's statics go.
  static void TearDownTestSuite() {
    // The states go first, which ends the sessions' owner threads while the host they report to
    // still exists.
    states_.reset();
    host_.reset();
  }
  void SetUp() override { Bed::reset_knobs(); }
  void TearDown() override { Bed::reset_knobs(); }

  // Every call comes from the "main" window and shares the suite's states and host.
  static Answer call(const std::string& command, Json args) {
    return registry_.invoke(Call(command, "main", std::move(args), states_, host_));
  }
  static std::string connect(const std::string& user, const Json& auth, const char* port = "QV_BED_PORT") {
    SshTarget t{Bed::var("QV_BED_HOST"), Bed::port(port), user};
    auto id = call("ssh_connect", Json{{"target", target_json(t)}, {"auth", auth}});
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().dump());
    return id ? id->get<std::string>() : "";
  }
  static Json password(const char* var) { return Json{{"method", "password"}, {"password", Bed::var(var)}}; }
  static Json key(const char* var) { return Json{{"method", "key"}, {"path", Bed::var(var)}}; }

  // Events left from earlier calls are dropped first. The server password carries a quote and a
  // non-ASCII letter. With onEvent set to {"$channel": 7}, events arrive through send_on_channel.
  static Installed install(const std::string& session, Json appearance = Json::object()) {
    host_->take();
    Installed r{call("ssh_install_agent", Json{{"sessionId", session},
                                               {"appearance", std::move(appearance)},
                                               {"serverPassword", "agent-pass 'ü'"},
                                               {"onEvent", Json{{"$channel", 7}}}}),
                {}};
    // Printed before take(), which clears the messages and stamps it reads.
    std::fprintf(stderr, "steps: %s\n", host_->step_times().c_str());
    r.events = host_->take();
    return r;
  }
  // "host:port" with the bed's mapped port, so each sshd port keeps its own token in the keyring.
  static std::string server_id(const char* port = "QV_BED_PORT") {
    return Bed::var("QV_BED_HOST") + ":" + std::to_string(Bed::port(port));
  }
  // Expects the keyring lookup itself to succeed; an empty entry gives nullopt.
  static std::optional<std::string> token(const std::string& id) {
    KeyringStore store;
    auto v = store.get("agent-token:" + id);
    EXPECT_TRUE(v.has_value());
    if (!v || !*v) return std::nullopt;
    return std::string((*v)->view());
  }
  // Usable means the registry still holds the session and it runs a command that answers "alive".
  static bool session_usable(const std::string& id) {
    auto entry = states_->get<SshState>()->sessions->get(id);
    if (!entry) return false;
    auto out = run_command(std::chrono::seconds(30), *(*entry)->session, "echo alive");
    return out && out->stdout_text == "alive\n";
  }

  static inline CommandRegistry registry_;
  static inline std::shared_ptr<ManagedState> states_;
  static inline std::shared_ptr<RecordingHost> host_;
};

TEST_F(InstallBed, EachKindOfLoginInstallsTheAgent) {
  struct Case {
    const char* what;
    std::string user;
    Json auth;
    Json appearance;
    std::string style, brand, theme, motion, language, home;
  } cases[] = {
      {"sudo with password", Bed::var("QV_BED_SUDO_PASSWORD_USER"), password("QV_BED_SUDO_PASSWORD_USER_PASSWORD"),
       Json::object(), "glass", "toffee", "system", "system", "ru", "/home/admin"},
      {"root", "root", password("QV_BED_ROOT_PASSWORD"),
       Json{{"style", "terminal"}, {"brand", "forest"}, {"theme", "dark"}, {"motion", "reduced"}, {"language", "en"}},
       "terminal", "forest", "dark", "reduced", "en", "/root"},
      {"passwordless sudo, key", Bed::var("QV_BED_SUDO_NOPASS_USER"), key("QV_BED_SUDO_NOPASS_USER_KEY"),
       Json{{"brand", "cocoa"}}, "glass", "cocoa", "system", "system", "ru", "/home/deploy"},
  };
  // All three cases use the same port and therefore the same server id; each installation replaces
  // the previous one's token.
  const std::string id = server_id();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a new session because a successful installation consumes its session.
    const std::string session = connect(c.user, c.auth);
    auto started = std::chrono::steady_clock::now();
    // Taken before the installation, so only its sshd lines are searched.
    const ServerLog log = sshd_log();
    Installed r = install(session, c.appearance);
    std::fprintf(stderr, "install as %s: %.1f s\n", c.what,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    ASSERT_TRUE(r.answer.has_value()) << r.answer.error().dump() << json::to_compact(Json(r.events));
    EXPECT_EQ(r.steps(), steps_until_failure(""));
    EXPECT_EQ((*r.answer)["id"], id);
    EXPECT_EQ((*r.answer)["agentVersion"], "1.0.0");
    // The reported port is 22, the server's own SSH port (also ssh_port in agent.toml), not the
    // bed's mapped port.
    EXPECT_EQ(json::to_compact((*r.answer)["target"]),
              json::to_compact(Json{{"host", Bed::var("QV_BED_HOST")}, {"port", 22}, {"user", c.user}}));
    auto logs = r.logs();
    // At least nine log lines: the first starts with the download for x86_64, and the last reports
    // the verified key login and tunnel.
    ASSERT_GE(logs.size(), 9u);
    EXPECT_EQ(logs.front().rfind("скачиваем агента для x86_64 с ", 0), 0u) << logs.front();
    EXPECT_EQ(logs.back(), "key login and tunnel verified");
    // The device-key login the last step made ends as every session of ours does.
    EXPECT_TRUE(last_key_login_disconnected(log)) << log.text();

    auto secret = token(id);
    ASSERT_TRUE(secret.has_value());
    // The stored token is 64 characters long.
    ASSERT_EQ(secret->size(), 64u);
    const std::string toml = slurp(Bed::upper() / "etc/quorvel/agent.toml");
    // Only the argon2 line's prefix is fixed, because its salt and hash differ each run; the rest
    // of agent.toml is compared exactly.
    const std::string argon_prefix = "password_argon2 = \"$argon2id$v=19$m=19456,t=2,p=1$";
    auto at = toml.find(argon_prefix);
    ASSERT_NE(at, std::string::npos) << toml;
    // argon_line keeps its newline; the expected text then adds the blank line before [server].
    std::string argon_line = toml.substr(at, toml.find('\n', at) + 1 - at);
    // Missing appearance fields fall back to glass, toffee, system, system and ru, whether the
    // object is empty or, as with cocoa, sets only one field.
    EXPECT_EQ(toml, "# Создано Quorvel при установке агента.\n\n[listen]\nport = 7447\n\n[auth]\ntoken_sha256 = \"" +
                        sha256_hex(*secret) + "\"\n" + argon_line + "\n[server]\nssh_port = 22\nlogin_user = \"" +
                        c.user + "\"\n\n[appearance]\nstyle = \"" + c.style + "\"\nbrand = \"" + c.brand +
                        "\"\ntheme = \"" + c.theme + "\"\nmotion = \"" + c.motion + "\"\nlanguage = \"" + c.language +
                        "\"\n");
    EXPECT_EQ(slurp(Bed::upper() / "etc/systemd/system/quorvel-agent.service"), agent_unit_text());
    EXPECT_EQ(slurp(Bed::upper() / "etc/systemd/system/quorvel-helper.service"), helper_unit_text());
    EXPECT_TRUE(has_owner_mode("/etc/quorvel/agent.toml", "quorvel:quorvel:640"));
    EXPECT_TRUE(has_owner_mode("/etc/systemd/system/quorvel-agent.service", "root:root:644"));
    EXPECT_TRUE(has_owner_mode("/etc/systemd/system/quorvel-helper.service", "root:root:644"));
    EXPECT_TRUE(has_owner_mode("/opt/quorvel/quorvel-agent", "root:root:755"));
    EXPECT_TRUE(has_owner_mode("/opt/quorvel", "root:root:755"));
    for (const char* d : {"/var/lib/quorvel", "/etc/quorvel", "/srv/quorvel"})
      EXPECT_TRUE(has_owner_mode(d, "quorvel:quorvel:750")) << d;
    // The install directory and the upload file are gone after success.
    EXPECT_NE(Bed::exec("test -e /var/lib/quorvel/install"), 0);
    EXPECT_NE(Bed::exec("test -e " + sh_quote(c.home + "/.quorvel-agent.upload")), 0);
    // authorized_keys holds exactly one restricted ed25519 line, with no duplicate.
    EXPECT_EQ(Bed::exec("test \"$(grep -c '^no-agent-forwarding,no-X11-forwarding,no-user-rc ssh-ed25519 ' " +
                        sh_quote(c.home + "/.ssh/authorized_keys") + ")\" = 1"),
              0);
    // servers.json now lists this server id and the login user.
    const std::string servers = slurp(*app_config_dir() / "servers.json");
    EXPECT_NE(servers.find("\"" + id + "\""), std::string::npos) << servers;
    EXPECT_NE(servers.find("\"" + c.user + "\""), std::string::npos) << servers;

    // Nothing secret reached a command line on the server.
    for (const auto& text : Bed::commands(c.user)) {
      EXPECT_EQ(text.find(*secret), std::string::npos);
      EXPECT_EQ(text.find("agent-pass"), std::string::npos);
      if (c.auth["method"] == "password") {
        EXPECT_EQ(text.find(c.auth["password"].get<std::string>()), std::string::npos);
      }
    }
    // The session was consumed.
    EXPECT_EQ(install(session).code(), "SSH_SESSION_NOT_FOUND");
  }
}

// For each way an installation fails: the expected code, the steps up to the failing one, the
// final event, the kept session, and which token the keyring holds afterwards.
TEST_F(InstallBed, FailuresEndWithTheirCodeAndKeepTheSessionAndThePreviousToken) {
  KeyringStore store;
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> undo;
    std::string user;
    Json auth;
    const char* port;
    std::string failing, code;
    bool previous_restored;
  } cases[] = {
      {"unsupported architecture", [] { Bed::knob("arch", "armv7l\n"); }, [] {}, "root",
       password("QV_BED_ROOT_PASSWORD"), "QV_BED_PORT", "upload", "INSTALL_UNSUPPORTED_ARCH", true},
      {"wrong digest on the server", [] { Bed::knob("sha256sum", "wrong"); }, [] {}, "root",
       password("QV_BED_ROOT_PASSWORD"), "QV_BED_PORT", "upload", "INSTALL_CHECKSUM_MISMATCH", true},
      {"no sftp subsystem", [] {}, [] {}, "root", password("QV_BED_ROOT_PASSWORD"), "QV_BED_PORT_NO_SFTP", "upload",
       "SSH_PROTOCOL", true},
      {"sudo wants a password after a key login",
       [] { ASSERT_EQ(Bed::exec("sed -i 's/NOPASSWD: //' /etc/sudoers.d/qvbed"), 0); },
       [] {
         Bed::exec("sed -i 's/^deploy ALL=(ALL:ALL) ALL/deploy ALL=(ALL:ALL) NOPASSWD: ALL/' /etc/sudoers.d/qvbed");
       },
       Bed::var("QV_BED_SUDO_NOPASS_USER"), key("QV_BED_SUDO_NOPASS_USER_KEY"), "QV_BED_PORT", "upload",
       "INSTALL_SUDO_PASSWORD_REQUIRED", true},
      {"agent never healthy", [] { Bed::knob("agent.json", "{\"neverStarts\": true}\n"); }, [] {}, "root",
       password("QV_BED_ROOT_PASSWORD"), "QV_BED_PORT", "health", "INSTALL_HEALTH_CHECK_FAILED", false},
      {"forwarding refused", [] {}, [] {}, "root", password("QV_BED_ROOT_PASSWORD"), "QV_BED_PORT_NO_FORWARDING",
       "deviceKey", "INSTALL_FORWARDING_BLOCKED", false},
      {"public keys refused", [] {}, [] {}, Bed::var("QV_BED_SUDO_PASSWORD_USER"),
       password("QV_BED_SUDO_PASSWORD_USER_PASSWORD"), "QV_BED_PORT_NO_PUBKEY", "deviceKey",
       "INSTALL_DEVICE_KEY_REJECTED", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = server_id(c.port);
    // A previous token is stored first, so the test can tell whether a failure restores it or
    // leaves the new one.
    ASSERT_TRUE(store.set("agent-token:" + id, SecretString("previous-token")).has_value());
    const std::string session = connect(c.user, c.auth, c.port);
    // Arranged after login, so that, for example, the sudoers change applies only to commands run
    // later in this session.
    c.arrange();
    auto started = std::chrono::steady_clock::now();
    Installed r = install(session);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Undone and reset before any assertion, so a failed expectation never leaves the server
    // broken for the next case.
    c.undo();
    Bed::reset_knobs();
    EXPECT_EQ(r.code(), c.code) << (r.answer ? "" : r.answer.error().dump());
    EXPECT_EQ(r.steps(), steps_until_failure(c.failing)) << json::to_compact(Json(r.events));
    ASSERT_FALSE(r.events.empty());
    // The last event carries the same code and message as the answer.
    EXPECT_EQ(r.events.back()["code"], c.code);
    EXPECT_EQ(r.events.back()["message"], message_of(r.answer));
    auto now = token(id);
    ASSERT_TRUE(now.has_value());
    // Failures in the upload step restore the previous token. Failures in the health and deviceKey
    // steps keep the new 64-character token, which the server already trusts.
    if (c.previous_restored) EXPECT_EQ(*now, "previous-token");
    else EXPECT_EQ(now->size(), 64u);  // the server already trusts the new one
    // Unlike a success, a failure leaves the session registered and working.
    EXPECT_TRUE(session_usable(session));
    if (c.code == "SSH_PROTOCOL") {
      EXPECT_NE(message_of(r.answer).find("sftp: "), std::string::npos) << message_of(r.answer);
    }
    if (c.code == "INSTALL_UNSUPPORTED_ARCH") {
      EXPECT_TRUE(message_of(r.answer).ends_with(": armv7l"));
    }
    if (c.code == "INSTALL_SUDO_PASSWORD_REQUIRED") {
      // A sudo that asks for a password after a key login is detected well within 60 s.
      EXPECT_LT(seconds, 60.0);
    }
    if (c.code == "INSTALL_HEALTH_CHECK_FAILED") {
      auto logs = r.logs();
      EXPECT_TRUE(
          std::any_of(logs.begin(), logs.end(), [](const std::string& l) { return l.starts_with("журнал агента: "); }));
    }
    // Even when the device key is refused or forwarding is blocked, the restricted key line stays
    // in authorized_keys.
    if (c.failing == "deviceKey") {
      EXPECT_EQ(Bed::exec("grep -q '^no-agent-forwarding,no-X11-forwarding,no-user-rc ' ~" + c.user +
                          "/.ssh/authorized_keys"),
                0);
    }
    // Failed installations keep their session, so it is closed here.
    call("ssh_disconnect", Json{{"sessionId", session}});
  }
  // No previous token and an early failure: the account is gone again.
  ASSERT_TRUE(store.remove("agent-token:" + server_id()).has_value());
  Bed::knob("arch", "armv7l\n");
  Installed r = install(connect("root", password("QV_BED_ROOT_PASSWORD")));
  EXPECT_EQ(r.code(), "INSTALL_UNSUPPORTED_ARCH");
  EXPECT_EQ(token(server_id()), std::nullopt);
}

// Re-installing over a working agent: whatever fails, the token this computer
// keeps is the one whose hash the server's agent.toml holds.
TEST_F(InstallBed, AFailedReinstallKeepsTheTokenTheServerTrusts) {
  const std::string id = server_id();
  const Json root = password("QV_BED_ROOT_PASSWORD");
  // A first, successful installation gives a working agent and the token the server trusts.
  Installed first = install(connect("root", root));
  ASSERT_TRUE(first.answer.has_value()) << first.answer.error().dump();
  // Bind-mounts a path onto itself and remounts it read-only; {0} is the path each time.
  const std::string bind_ro = "mount --bind {0} {0} && mount -o remount,bind,ro {0}";
  struct Case {
    const char* what;
    std::string arrange, undo;  // as root inside the server
    std::string failing;
    bool previous_kept;
  } cases[] = {
      {"/tmp full: the configuration never reaches the server",
       "mount -t tmpfs -o size=64k tmpfs /tmp && dd if=/dev/zero of=/tmp/fill bs=4k 2>/dev/null; true", "umount /tmp",
       "config", true},
      {"agent.toml cannot be replaced", fmt::format(fmt::runtime(bind_ro), "/etc/quorvel/agent.toml"),
       "umount /etc/quorvel/agent.toml", "config", true},
      {"agent.toml in place, only its temporary file stays",
       "printf '#!/bin/sh\\ncase \"$*\" in *\" /tmp/\"*) exit 1;; esac\\nexec /usr/bin/rm \"$@\"\\n' "
       ">/usr/local/bin/rm && chmod 755 /usr/local/bin/rm",
       "/usr/bin/rm -f /usr/local/bin/rm", "config", false},
      {"a unit file cannot be replaced after agent.toml",
       fmt::format(fmt::runtime(bind_ro), "/etc/systemd/system/quorvel-helper.service"),
       "umount /etc/systemd/system/quorvel-helper.service", "config", false},
      {"the services cannot be enabled",
       "rm -rf /etc/systemd/system/multi-user.target.wants && touch /etc/systemd/system/multi-user.target.wants",
       "rm -f /etc/systemd/system/multi-user.target.wants", "service", false},
  };
  // In every case the kept token must match the hash in the server's agent.toml and open the agent
  // after a restart. It stays the old token only when agent.toml was never replaced, as with a
  // full /tmp or a read-only agent.toml. It is the new token when agent.toml changed before the
  // failure: a temp file that cannot be removed, a unit file that cannot be replaced, or services
  // that cannot be enabled.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto before = token(id);
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(sha256_hex(*before), Bed::agent_token_sha256());
    const std::string session = connect("root", root);
    // Arranged and undone as root inside the server; undo is checked too, so a broken cleanup
    // shows up.
    ASSERT_EQ(Bed::exec(c.arrange), 0);
    Installed r = install(session);
    EXPECT_EQ(Bed::exec(c.undo), 0);
    // Every failure in these cases reports INSTALL_COMMAND_FAILED; only the failing step differs.
    EXPECT_EQ(r.code(), "INSTALL_COMMAND_FAILED") << (r.answer ? "" : r.answer.error().dump());
    EXPECT_EQ(r.steps(), steps_until_failure(c.failing)) << json::to_compact(Json(r.events));
    // Only the full-/tmp case has a fixed message text to check.
    if (&c == &cases[0]) {
      EXPECT_NE(message_of(r.answer).find("No space left on device"), std::string::npos) << message_of(r.answer);
    }
    auto now = token(id);
    ASSERT_TRUE(now.has_value());
    if (c.previous_kept) EXPECT_EQ(*now, *before);
    else EXPECT_NE(*now, *before);
    EXPECT_EQ(sha256_hex(*now), Bed::agent_token_sha256());
    EXPECT_TRUE(token_opens_agent(*now));
    call("ssh_disconnect", Json{{"sessionId", session}});
  }

  // A first installation whose configuration never reached the server leaves no token.
  ASSERT_TRUE(KeyringStore().remove("agent-token:" + id).has_value());
  const std::string session = connect("root", root);
  ASSERT_EQ(Bed::exec(cases[0].arrange), 0);
  Installed r = install(session);
  EXPECT_EQ(Bed::exec(cases[0].undo), 0);
  EXPECT_EQ(r.steps(), steps_until_failure("config"));
  EXPECT_EQ(token(id), std::nullopt);
  call("ssh_disconnect", Json{{"sessionId", session}});
}

}  // namespace
}  // namespace qv::test
