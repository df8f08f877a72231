// server_update_agent and server_recover_access as the main page calls them,
// against the simulated Ubuntu server after a real installation, with the bed's
// update site publishing stand-in agents of chosen versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "app/command_setup.hpp"
#include "command/registry.hpp"
#include "commands/servers/state.hpp"
#include "integration/bed/bed.hpp"
#include "integration/ssh/ssh_env.hpp"
#include "json/strict_reader.hpp"
#include "ssh/ssh_state.hpp"
#include "state/device_key.hpp"
#include "state/dirs.hpp"
#include "state/file_helpers.hpp"
#include "state/secret_store.hpp"
#include "support/freed_blocks.hpp"

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// A double quote, a backslash and a non-ASCII letter: the recovery body must escape them.
const std::string kServerPassword = "agent \"pass\" \\ ü";

// Discards every message and event, since these tests look only at the answers that commands
// return.
class QuietHost final : public CommandHost {
 public:
  void send_on_channel(std::uint64_t, const std::string&, const Json&) override {}
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
};

// The stand-in's request log, one object per request, oldest first.
std::vector<Json> agent_requests() {
  std::vector<Json> out;
  std::ifstream in(Bed::var("QV_BED_AGENT_REQUEST_LOG"));
  for (std::string line; std::getline(in, line);)
    if (auto v = json::parse_strict(line)) out.push_back(std::move(*v));
  return out;
}
// Truncating the log means the next agent_requests sees only what came after this point.
void clear_agent_requests() { std::ofstream(Bed::var("QV_BED_AGENT_REQUEST_LOG"), std::ios::trunc); }
// Turns each logged request into "METHOD path" for compact comparisons.
std::vector<std::string> request_lines(const std::vector<Json>& requests) {
  std::vector<std::string> out;
  for (const auto& r : requests) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
  return out;
}

// Connections the default sshd has accepted so far.
std::size_t ssh_connections_accepted() {
  // The count is compared before and after a call to show that it opened no SSH connection.
  const std::string log = slurp(std::filesystem::path(Bed::var("QV_BED_LOGS")) / "sshd_default.log");
  std::size_t n = 0;
  for (auto at = log.find("Connection from "); at != std::string::npos; at = log.find("Connection from ", at + 1)) ++n;
  return n;
}

// The suite connects to the bed host once, trusts its key and installs an agent. The tests then
// share that server record, its token and the agent, and they restore what they take away.
class RecoverUpdateBed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    states_ = std::make_shared<ManagedState>();
    auto r = app::manage_command_states(*states_);
    ASSERT_TRUE(r.has_value()) << (r ? "" : r.error());
    app::register_application_commands(registry_);
    // The probe's hostKey is then trusted, so later connections to the host are accepted.
    auto probe = call("ssh_probe_host", Json{{"target", target_json(target())}});
    ASSERT_TRUE(probe.has_value()) << probe.error().dump();
    ASSERT_TRUE(call("ssh_trust_host", Json{{"target", target_json(target())}, {"hostKey", (*probe)["hostKey"]}}));
    auto installed = call("ssh_install_agent", Json{{"sessionId", connect()},
                                                    {"appearance", Json::object()},
                                                    {"serverPassword", kServerPassword},
                                                    {"onEvent", Json{{"$channel", 1}}}});
    ASSERT_TRUE(installed.has_value()) << installed.error().dump();
    // A fresh installation reports version 1.0.0, the base that later updates compare against.
    ASSERT_EQ((*installed)["agentVersion"], "1.0.0");
  }
  // The sessions' owner threads must end before the process's statics go.
  static void TearDownTestSuite() { states_.reset(); }
  // Knobs and the agent's request log are reset, so each test starts with the agent's default
  // answers.
  void SetUp() override {
    Bed::reset_knobs();
    clear_agent_requests();
  }
  void TearDown() override { Bed::reset_knobs(); }

  static SshTarget target() { return SshTarget{Bed::var("QV_BED_HOST"), Bed::port(), "root"}; }
  static std::string server_id() { return Bed::var("QV_BED_HOST") + ":" + std::to_string(Bed::port()); }
  // Each call gets its own QuietHost. The default window is "main", the one page that
  // server_update_agent and server_recover_access accept.
  static Answer call(const std::string& command, Json args, const std::string& window = "main") {
    return registry_.invoke(Call(command, window, std::move(args), states_, std::make_shared<QuietHost>()));
  }
  // On failure it records a non-fatal check and returns an empty id, so later calls with it fail
  // as an unknown session.
  static std::string connect() {
    auto id = call("ssh_connect",
                   Json{{"target", target_json(target())},
                        {"auth", Json{{"method", "password"}, {"password", Bed::var("QV_BED_ROOT_PASSWORD")}}}});
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().dump());
    return id ? id->get<std::string>() : "";
  }
  static Answer update() { return call("server_update_agent", Json{{"serverId", server_id()}}); }
  static Answer recover(const std::string& session, const std::string& password) {
    return call("server_recover_access", Json{{"sessionId", session}, {"password", password}});
  }
  // Returns nullopt when the keyring read fails or the account holds no secret; a failed read is
  // also flagged.
  static std::optional<std::string> secret(const std::string& account) {
    auto v = KeyringStore().get(account);
    EXPECT_TRUE(v.has_value());
    if (!v || !*v) return std::nullopt;
    return std::string((*v)->view());
  }
  static std::optional<std::string> token() { return secret("agent-token:" + server_id()); }
  static std::string servers_json() { return slurp(*app_config_dir() / "servers.json"); }
  // The list is copied under servers_lock so the copy does not change while commands run.
  static std::vector<ServerProfile> listed() {
    auto s = states_->get<ServerState>();
    std::lock_guard lock(s->servers_lock);
    return s->servers.servers;
  }
  // When the bed's server is missing from the list, a failure is recorded and an empty profile is
  // returned.
  static ServerProfile record() {
    for (const auto& p : listed())
      if (p.id == server_id()) return p;
    ADD_FAILURE() << "no record";
    return {};
  }

  static inline CommandRegistry registry_;
  static inline std::shared_ptr<ManagedState> states_;
};

// 2.0.0 is newer than the running 1.0.0, so the update uploads it and changes only the version,
// keeping id and installedAt.
TEST_F(RecoverUpdateBed, UpdateUploadsOnlyANewerAgentAndRecordsTheVersionFound) {
  const ServerProfile before = record();
  const std::string agent = Bed::publish_agent("2.0.0");
  auto updated = update();
  ASSERT_TRUE(updated.has_value()) << updated.error().dump();
  EXPECT_EQ((*updated)["agentVersion"], "2.0.0");
  EXPECT_EQ((*updated)["id"], before.id);
  EXPECT_EQ((*updated)["installedAt"], before.installed_at);
  ServerProfile expected = before;
  expected.agent_version = "2.0.0";
  EXPECT_EQ(record(), expected);
  EXPECT_NE(servers_json().find("\"2.0.0\""), std::string::npos) << servers_json();
  EXPECT_EQ(slurp(Bed::upper() / "opt/quorvel/quorvel-agent"), agent);

  auto requests = agent_requests();
  auto lines = request_lines(requests);
  // The order is a health check, the upload, then health polls until the new version answers, up
  // to 20 of them.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "GET /api/v1/health");
  EXPECT_EQ(lines[1], "POST /api/v1/agent/update");
  EXPECT_TRUE(
      std::all_of(lines.begin() + 2, lines.end(), [](const std::string& l) { return l == "GET /api/v1/health"; }));
  EXPECT_LE(lines.size(), 2u + 20u);
  const Json& upload = requests[1];
  EXPECT_EQ(upload["headers"]["X-Quorvel-Sha256"], sha256_hex(agent));
  EXPECT_EQ(upload["headers"]["Content-Type"], "application/octet-stream");
  EXPECT_EQ(upload["headers"]["Content-Length"], std::to_string(agent.size()));
  // The header carries only the hex SHA-256 of the token, never the token itself.
  EXPECT_EQ(upload["headers"]["Authorization"], "Bearer sha256:" + sha256_hex(*token()));
  EXPECT_EQ(upload["bodySha256"], sha256_hex(agent));

  // The same, an older and an unreadable running version: nothing is uploaded,
  // and the list keeps what the agent reports.
  struct Case {
    const char* what;
    std::string offered, knob, recorded;
  } cases[] = {
      {"same version", "2.0.0", "", "2.0.0"},
      {"older on the site", "1.5.0", "", "2.0.0"},
      {"running version not a number", "2.0.0", R"({"version":"dev"})", "dev"},
      {"running newer than the site", "2.0.0", R"({"version":"2.0.1"})", "2.0.1"},
  };
  // In each case the update stops after the single health check and records the version the agent
  // reports.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bed::publish_agent(c.offered);
    Bed::knob("agent.json", c.knob.empty() ? "{}\n" : c.knob + "\n");
    clear_agent_requests();
    auto r = update();
    ASSERT_TRUE(r.has_value()) << r.error().dump();
    EXPECT_EQ((*r)["agentVersion"], c.recorded);
    EXPECT_EQ(record().agent_version, c.recorded);
    EXPECT_EQ(request_lines(agent_requests()), std::vector<std::string>{"GET /api/v1/health"});
  }
}

// A 200 is refused as well as a 500, so the update treats a 200 reply to the upload as failure.
TEST_F(RecoverUpdateBed, RefusedOrUnfinishedUpdatesFailAndKeepTheList) {
  Bed::publish_agent("3.0.0");
  const auto list_before = listed();
  const std::string file_before = servers_json();
  struct Refusal {
    int status;
    std::string message;
  } refusals[] = {
      {200, "не удалось обновить агента: агент ответил 200"},
      {500, "не удалось обновить агента: агент ответил 500"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.status);
    // The doubled braces are fmt escapes; for 500 the knob reads
    // {"endpoints":{"/api/v1/agent/update":{"status":500,"body":"{}"}}}.
    Bed::knob(
        "agent.json",
        fmt::format(R"({{"endpoints":{{"/api/v1/agent/update":{{"status":{},"body":"{{}}"}}}}}})", c.status) + "\n");
    clear_agent_requests();
    auto r = update();
    EXPECT_EQ(code_of(r), "SERVER_UPDATE_FAILED");
    EXPECT_EQ(message_of(r), c.message);
    EXPECT_EQ(request_lines(agent_requests()),
              (std::vector<std::string>{"GET /api/v1/health", "POST /api/v1/agent/update"}));
    EXPECT_EQ(listed(), list_before);
    EXPECT_EQ(servers_json(), file_before);
  }

  // Accepted, but the agent keeps reporting the old version: 20 tries of 1.5 s.
  const std::string running = record().agent_version;
  // The agent goes on reporting the old version after accepting the upload, so the polls never see
  // the new one.
  Bed::knob("agent.json", R"({"version":")" + running + "\"}\n");
  clear_agent_requests();
  auto started = Clock::now();
  auto r = update();
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::fprintf(stderr, "unfinished update gave up after %.1f s\n", seconds);
  EXPECT_EQ(code_of(r), "SERVER_UPDATE_FAILED");
  EXPECT_EQ(message_of(r), "не удалось обновить агента: агент не ответил после обновления");
  // 20 polls 1.5 s apart take at least 30 s.
  EXPECT_GE(seconds, 30.0);
  EXPECT_LT(seconds, 60.0);
  auto lines = request_lines(agent_requests());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "POST /api/v1/agent/update");
  // While the agent restarts some tries reach no agent at all.
  EXPECT_LE(lines.size(), 2u + 20u);
  // At least 15 of the 20 polls reached an agent and were logged.
  EXPECT_GE(lines.size(), 2u + 15u);
  EXPECT_EQ(listed(), list_before);
  EXPECT_EQ(servers_json(), file_before);

  // The next call finds the new agent already running and only records it.
  Bed::reset_knobs();
  clear_agent_requests();
  auto again = update();
  ASSERT_TRUE(again.has_value()) << again.error().dump();
  EXPECT_EQ((*again)["agentVersion"], "3.0.0");
  EXPECT_EQ(request_lines(agent_requests()), std::vector<std::string>{"GET /api/v1/health"});
}

// With the token removed, each case must fail on local checks before any SSH connection is made.
TEST_F(RecoverUpdateBed, UpdateStopsBeforeAnyConnectionWhenLocalStateIsMissing) {
  const std::string stored = *token();
  ASSERT_TRUE(KeyringStore().remove("agent-token:" + server_id()));
  struct Case {
    const char* what;
    Json args;
    std::string window, code;
  } cases[] = {
      {"no token", Json{{"serverId", server_id()}}, "main", "SERVER_TOKEN_MISSING"},
      {"not in the list", Json{{"serverId", server_id() + "0"}}, "main", "SERVER_NOT_FOUND"},
      {"id with a trailing blank", Json{{"serverId", "127.77.0.1:22 "}}, "main", "SERVER_NOT_FOUND"},
      {"not the main window", Json{{"serverId", server_id()}}, "server-127-77-0-1-22", "COMMAND_NOT_FOR_PAGE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t connections = ssh_connections_accepted();
    auto r = call("server_update_agent", c.args, c.window);
    EXPECT_EQ(code_of(r), c.code) << (r ? r->dump() : r.error().dump());
    EXPECT_EQ(ssh_connections_accepted(), connections);
  }
  // The token is put back for the tests that follow.
  ASSERT_TRUE(KeyringStore().set("agent-token:" + server_id(), SecretString(stored)));
}

TEST_F(RecoverUpdateBed, RecoveryReadsTheAgentsRefusalsAndChangesNothing) {
  const std::string session = connect();
  const std::string token_before = *token(), toml_before = slurp(Bed::upper() / "etc/quorvel/agent.toml");
  const std::string file_before = servers_json();
  struct Case {
    const char* what;
    std::string knob, password, message;
  } cases[] = {
      {"wrong password", "", "wrong", "пароль сервера не подошёл: SERVER_PASSWORD_WRONG"},
      {"another reason", R"({"endpoints":{"/api/v1/recover":{"status":403,"body":"{\"code\":\"LOCKED_OUT\"}"}}})",
       kServerPassword, "пароль сервера не подошёл: LOCKED_OUT"},
      {"refusal without a body", R"({"endpoints":{"/api/v1/recover":{"status":401,"body":""}}})", kServerPassword,
       "пароль сервера не подошёл: SERVER_PASSWORD_WRONG"},
      {"token under another name", R"({"endpoints":{"/api/v1/recover":{"status":200,"body":"{\"tok\":\"abc\"}"}}})",
       kServerPassword, "пароль сервера не подошёл: missing field `token` at line 1 column 13"},
      {"token with a line break",
       R"({"endpoints":{"/api/v1/recover":{"status":200,"body":"{\"token\":\"a\\r\\nX-Injected: 1\"}"}}})",
       kServerPassword, "пароль сервера не подошёл: агент прислал токен недопустимого вида"},
  };
  // Each refusal must leave the stored token, the agent's agent.toml and servers.json unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bed::knob("agent.json", (c.knob.empty() ? std::string("{}") : c.knob) + "\n");
    auto r = recover(session, c.password);
    EXPECT_EQ(code_of(r), "RECOVERY_FAILED") << (r ? r->dump() : "");
    EXPECT_EQ(message_of(r), c.message);
    EXPECT_EQ(*token(), token_before);
    EXPECT_EQ(slurp(Bed::upper() / "etc/quorvel/agent.toml"), toml_before);
    EXPECT_EQ(servers_json(), file_before);
  }
  Bed::reset_knobs();
  // The session stays registered and usable.
  auto out = run_command(std::chrono::seconds(30), *(*states_->get<SshState>()->sessions->get(session))->session,
                         "echo alive");
  // The recovery attempts left the session registered and able to run commands.
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text, "alive\n");
  // An unknown session id and a page other than main are each refused with their own code.
  EXPECT_EQ(code_of(recover("ssh-unknown", kServerPassword)), "SSH_SESSION_NOT_FOUND");
  EXPECT_EQ(
      code_of(call("server_recover_access", Json{{"sessionId", session}, {"password", kServerPassword}}, "server-x")),
      "COMMAND_NOT_FOR_PAGE");
  call("ssh_disconnect", Json{{"sessionId", session}});
}

// The password passes through the call's arguments, the request body and the
// exchange; none of them leaves a copy behind. (The recovered token arrives
// through libssh's and libsecret's own buffers, which are freed with free()
// and can leave residue there that no code of ours can reach.)
TEST_F(RecoverUpdateBed, RecoveryLeavesNoCopyOfThePasswordInFreedMemory) {
  // The original token is saved because a successful recovery replaces it with "fixed-token".
  const std::string stored = *token();
  const std::string session = connect();
  // Long enough that every buffer it passes through has to grow.
  const std::string password = "pw~" + std::string(120, 'P') + "~\"quoted\"~";
  Bed::knob("agent.json", R"({"endpoints":{"/api/v1/recover":{"status":200,"body":"{\"token\":\"fixed-token\"}"}}})"
                          "\n");
  // The arguments are built in place, so the only copies are the command's own.
  Json args = Json::object();
  args["sessionId"] = session;
  args["password"] = Json(std::string_view(password));
  {
    // The watch covers only the command's invocation, including the moved-in arguments it
    // consumes.
    FreedBlockWatch watch(password);
    auto r = registry_.invoke(
        Call("server_recover_access", "main", std::move(args), states_, std::make_shared<QuietHost>()));
    ASSERT_TRUE(r.has_value()) << r.error().dump();
    EXPECT_EQ(watch.hits(), 0u);
  }
  EXPECT_EQ(*token(), "fixed-token");
  // Puts back the original token so that later tests can reach the agent.
  ASSERT_TRUE(KeyringStore().set("agent-token:" + server_id(), SecretString(stored)));
  call("ssh_disconnect", Json{{"sessionId", session}});
}

TEST_F(RecoverUpdateBed, RecoveryWithTheRightPasswordMakesTheServerReachableAgain) {
  // This computer lost its secrets: no device key, no token.
  const std::string old_key = *secret(kDeviceKeyAccount);
  ASSERT_TRUE(KeyringStore().remove(kDeviceKeyAccount));
  ASSERT_TRUE(KeyringStore().remove("agent-token:" + server_id()));
  // Without a token the update fails before connecting.
  EXPECT_EQ(code_of(update()), "SERVER_TOKEN_MISSING");
  // Another server after this one: recovery keeps the order.
  {
    auto s = states_->get<ServerState>();
    std::lock_guard lock(s->servers_lock);
    // A second record is added to test that recovery keeps list order.
    ASSERT_TRUE(upsert_server(s->servers, ServerProfile{"127.77.0.9:22", {"127.77.0.9", 22, "root"}, 5, "1.0.0"}));
  }
  ASSERT_EQ(listed().front().id, server_id());

  const std::string session = connect();
  clear_agent_requests();
  // Seconds since the epoch; the recorded installedAt must fall within 60 s after this.
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto r = recover(session, kServerPassword);
  ASSERT_TRUE(r.has_value()) << r.error().dump();
  EXPECT_EQ((*r)["id"], server_id());
  // Recovery records the version the agent reports at that moment.
  EXPECT_EQ((*r)["agentVersion"], "0.4.3");
  EXPECT_GE((*r)["installedAt"].get<std::uint64_t>(), now);
  EXPECT_LE((*r)["installedAt"].get<std::uint64_t>(), now + 60);
  EXPECT_EQ(json::to_compact((*r)["target"]), json::to_compact(target_json(target())));
  auto list = listed();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, server_id());
  EXPECT_EQ(list[0].agent_version, "0.4.3");
  EXPECT_EQ(list[1].id, "127.77.0.9:22");

  // The agent got the password escaped as JSON; its new token is stored here.
  auto requests = agent_requests();
  ASSERT_EQ(request_lines(requests), std::vector<std::string>{"POST /api/v1/recover"});
  // The quote becomes \", the backslash becomes \\, and ü stays as UTF-8, so the body must hash to
  // exactly this text.
  const std::string body = R"({"password":"agent \"pass\" \\ ü"})";
  EXPECT_EQ(requests[0]["bodySha256"], sha256_hex(body));
  EXPECT_EQ(requests[0]["headers"]["Content-Type"], "application/json");
  // The recovery request has no Authorization header, since the token is lost.
  EXPECT_FALSE(requests[0]["headers"].contains("Authorization"));
  auto recovered = token();
  ASSERT_TRUE(recovered.has_value());
  // The token stored locally is the one the agent now holds, compared by hash.
  EXPECT_EQ(sha256_hex(*recovered), Bed::agent_token_sha256());

  // A new device key, authorized beside the old one.
  const std::string new_key = *secret(kDeviceKeyAccount);
  EXPECT_NE(new_key, old_key);
  // authorized_keys must hold exactly two restricted ed25519 lines: the old device key and the new
  // one.
  EXPECT_EQ(Bed::exec("test \"$(grep -c '^no-agent-forwarding,no-X11-forwarding,no-user-rc ssh-ed25519 ' "
                      "/root/.ssh/authorized_keys)\" = 2"),
            0);

  // Key login and token work again: the update finds the running agent and puts its version back.
  auto updated = update();
  ASSERT_TRUE(updated.has_value()) << updated.error().dump();
  // The update now logs in with the new key and authorizes with the recovered token, and records a
  // version other than 0.4.3.
  EXPECT_NE((*updated)["agentVersion"], "0.4.3");

  // Neither the password nor the token reached a command line on the server.
  for (const auto& text : Bed::commands("root")) {
    EXPECT_EQ(text.find("agent \\\"pass"), std::string::npos);
    EXPECT_EQ(text.find("agent \"pass"), std::string::npos);
    EXPECT_EQ(text.find(*recovered), std::string::npos);
  }
  call("ssh_disconnect", Json{{"sessionId", session}});
  // The extra server is removed and the list is saved again, so the file holds only the bed's
  // server.
  auto s = states_->get<ServerState>();
  std::lock_guard lock(s->servers_lock);
  std::erase_if(s->servers.servers, [](const ServerProfile& p) { return p.id == "127.77.0.9:22"; });
  ASSERT_TRUE(save_servers(s->servers));
}

}  // namespace
}  // namespace qv::test
