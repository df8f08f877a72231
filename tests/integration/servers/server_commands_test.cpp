// The server commands on real open entries: SSH sessions and forwards to a
// real sshd, the list and "active-server" in this test's own configuration
// directory, tokens in its own keyring.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "commands/servers/server_commands.hpp"
#include "commands/servers/server_window.hpp"
#include "commands/servers/window_registry.hpp"
#include "integration/ssh/ssh_env.hpp"
#include "ssh/tunnel.hpp"
#include "state/secret_store.hpp"
#include "support/files.hpp"
#include "support/recording_app.hpp"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every path these tests read or write lies under this directory, built from the XDG_CONFIG_HOME
// the environment gives, and SetUp wipes and refills it before each test.
fs::path config_dir() { return fs::path(env("XDG_CONFIG_HOME")) / "com.tolvanu.quorvel"; }

// Builds a refusal body with the same two keys the commands return, so EXPECT_EQ can compare a
// whole answer, code and message at once.
Json refused(const char* code, const std::string& message) { return Json{{"code", code}, {"message", message}}; }

class ServerCommands : public ::testing::Test {
 protected:
  // Each test starts from the same two-server list: the first record is written as an object, the
  // second in the compact array form [id, [host, port, user], installedAt, agentVersion], and
  // ListAndActiveServer expects both read back as objects.
  void SetUp() override {
    fs::remove_all(config_dir());
    fs::create_directories(config_dir());
    std::ofstream(config_dir() / "servers.json")
        << R"([{"id":"a.example:22","target":{"host":"a.example","port":22,"user":"root"},"installedAt":5,"agentVersion":"1.0.0"},)"
        << R"(["b.example:2222",["b.example",2222,"admin"],7,"0.4.3"]])";
    app = std::make_unique<App>();
    state = app->states->get<ServerState>();
    ASSERT_TRUE(state);
  }
  // Drops the agent tokens of every id any test stores, "gone:22" included; the result is ignored
  // because most tests never set them.
  void TearDown() override {
    for (const char* id : {"a.example:22", "b.example:2222", "gone:22"})
      (void)keyring.remove(fmt::format("agent-token:{}", id));
  }

  // A real session and forward kept as the server's open entry.
  OpenServer open_entry(std::uint64_t window = 0) {
    // Logs in to the sshd of the ssh test environment and forwards a local port to remote port
    // 7447. EXPECT is used instead of ASSERT because gtest's ASSERT only works in functions
    // returning void.
    OpenServer e;
    e.session = login(SshClientSettings{}, server());
    EXPECT_TRUE(e.session);
    auto t = open_tunnel(e.session, 7447);
    EXPECT_TRUE(t.has_value());
    e.forward = std::move(*t);
    // Port and address are copied out of the forward so a test can still dial the port after the
    // entry is closed and its forward is gone.
    e.local_port = e.forward->local_port();
    e.local_address = e.forward->local_address();
    e.window = window;
    return e;
  }
  void put(const std::string& id, OpenServer e) {
    // Takes the same lock that guards open_servers, so the entry appears in one step for any
    // command running at the same time.
    std::lock_guard lock(state->open_servers_lock);
    state->open_servers[id] = std::move(e);
  }
  std::size_t open_count() {
    std::lock_guard lock(state->open_servers_lock);
    return state->open_servers.size();
  }
  // Polls every 20 ms, at most 250 times, so a session gets about 5 seconds to close; returns
  // whether it did.
  static bool ends(const std::shared_ptr<SshSession>& s) {
    for (int i = 0; i < 250 && s->is_open(); ++i) std::this_thread::sleep_for(20ms);
    return !s->is_open();
  }

  std::unique_ptr<App> app;
  std::shared_ptr<ServerState> state;
  // Used to seed and check agent tokens, stored under "agent-token:<server id>".
  KeyringStore keyring;
};

// servers_list returns every record in object form, keys in the order id, target, installedAt,
// agentVersion.
TEST_F(ServerCommands, ListAndActiveServer) {
  auto list = app->call("servers_list", Json::object());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(
      json::to_compact(*list),
      R"([{"id":"a.example:22","target":{"host":"a.example","port":22,"user":"root"},"installedAt":5,"agentVersion":"1.0.0"},)"
      R"({"id":"b.example:2222","target":{"host":"b.example","port":2222,"user":"admin"},"installedAt":7,"agentVersion":"0.4.3"}])");

  const fs::path active = config_dir() / "active-server";
  // The file's content, or no file, paired with the expected answer: whitespace and line ends
  // around the id are trimmed, but a blank file, an id not in the list, an id differing in case,
  // and an id with a trailing stray byte all answer null.
  const std::pair<std::optional<std::string>, Json> cases[] = {
      {std::nullopt, nullptr},
      {"b.example:2222", "b.example:2222"},
      {"\n a.example:22\r\n\t", "a.example:22"},
      {" \n\t", nullptr},
      {"c.example:22", nullptr},
      {"A.example:22", nullptr},
      {std::string("a.example:22\xff"), nullptr},
  };
  for (const auto& [file, answer] : cases) {
    // Each case starts without a file. Binary mode writes "\r\n" exactly as given.
    fs::remove(active);
    if (file) std::ofstream(active, std::ios::binary) << *file;
    EXPECT_EQ(app->call("server_active", Json::object()), Answer(answer)) << (file ? *file : "no file");
    // A stale or blank file stays.
    EXPECT_EQ(fs::exists(active), file.has_value());
  }

  // Called from a window labelled like a server window, each application command is refused with
  // COMMAND_NOT_FOR_PAGE and a message naming that label.
  for (const char* cmd : {"servers_list", "server_active", "server_close", "server_forget"})
    EXPECT_EQ(app->call(cmd, Json{{"serverId", "a.example:22"}}, "server-a-example-22"),
              Answer(std::unexpected(
                  refused("COMMAND_NOT_FOR_PAGE", "окно «server-a-example-22» не может звать команды приложения"))))
        << cmd;
}

TEST_F(ServerCommands, LeaveClosesEveryOpenServer) {
  // Nothing open, no file: still a leave.
  EXPECT_EQ(app->call("server_leave", Json::object(), "server-x"), Answer(Json(nullptr)));
  // exchange(false) checks that the leave was requested and also resets the flag before the second
  // part of the test.
  EXPECT_TRUE(state->leave_requested.exchange(false));

  std::vector<std::shared_ptr<SshSession>> sessions;
  std::vector<std::uint16_t> ports;
  const std::string ids[] = {"a.example:22", "b.example:2222", "c:22"};
  // Each server's window, as an opening that made it leaves it.
  std::vector<std::string> labels;
  std::vector<std::uint64_t> window_numbers;
  // Each id gets a claimed and settled window, plus an open entry tagged with that window's
  // number, so the leave has three sessions, three forwards and three windows to end.
  for (const auto& id : ids) {
    const WindowClaim claim = claim_server_window(*state, id);
    settle_server_window(*state, id, claim.window, true);
    labels.push_back(claim.label);
    window_numbers.push_back(claim.window);
    auto e = open_entry(claim.window);
    sessions.push_back(e.session);
    ports.push_back(e.local_port);
    put(id, std::move(e));
  }
  // With the active-server file present, the test can check that the leave removes it.
  std::ofstream(config_dir() / "active-server") << "a.example:22";
  // Each window is asked to close only once every forward is gone.
  auto windows = std::make_shared<RecordingApp>();
  std::vector<std::string> closed_after_forwards;
  // A close request is recorded only if, at that moment, no entry is left and every forward's port
  // refuses a connection. So closed_after_forwards equals labels only when each close comes after
  // all forwards are down, in id order.
  windows->on_request = [&](const std::string& request) {
    if (request.starts_with("close ") && open_count() == 0 &&
        std::ranges::all_of(ports, [](std::uint16_t p) { return dial(p) == -1; }))
      closed_after_forwards.push_back(request.substr(6));
  };
  // Invoked through the registry with the recording app as the window side, so close requests
  // reach the recorder. The calling window is the first server window.
  EXPECT_EQ(app->registry.invoke(Call("server_leave", labels[0], Json::object(), app->states, windows)),
            Answer(Json(nullptr)));
  EXPECT_TRUE(state->leave_requested.load());
  EXPECT_FALSE(fs::exists(config_dir() / "active-server"));
  EXPECT_EQ(open_count(), 0u);
  for (auto& s : sessions) EXPECT_TRUE(ends(s));
  for (auto p : ports) EXPECT_EQ(dial(p), -1) << p;
  EXPECT_EQ(closed_after_forwards, labels);

  // Every window the leave closed brings "main" back, not only the first one
  // gone: none of them ends the program, and none is hidden into the tray.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_TRUE(server_window_left(*state, labels[i]));
    on_server_window_destroyed(windows, state, ids[i], window_numbers[i]);
  }
  int left = 0;
  for (const auto& e : windows->events()) left += e.event == "server-left";
  EXPECT_EQ(left, 3);
  EXPECT_TRUE(windows->exits().empty());
  // Once all three windows are destroyed, the leave flag is cleared and no window stays
  // registered.
  EXPECT_FALSE(state->leave_requested.load());
  EXPECT_TRUE(state->windows.empty());
}

TEST_F(ServerCommands, LeaveThatCannotForgetChangesNothing) {
  // A non-empty directory where the active-server file goes makes its removal fail, with the OS
  // text the expected message quotes.
  fs::create_directories(config_dir() / "active-server" / "inside");
  auto e = open_entry();
  auto session = e.session;
  put("a.example:22", std::move(e));
  EXPECT_EQ(app->call("server_leave", Json::object()),
            Answer(std::unexpected(
                refused("SERVER_FORGET_FAILED", "не удалось забыть открытый сервер: Is a directory (os error 21)"))));
  EXPECT_FALSE(state->leave_requested.load());
  EXPECT_EQ(open_count(), 1u);
  EXPECT_TRUE(session->is_open());
  // The leave kept the entry open, so the test closes it itself and checks that the session ends.
  close_open_server(*state, "a.example:22");
  EXPECT_TRUE(ends(session));
}

TEST_F(ServerCommands, CloseOnlyEndsTheEntry) {
  // Closing an id with no open entry still answers null.
  EXPECT_EQ(app->call("server_close", Json{{"serverId", "nothing:22"}}), Answer(Json(nullptr)));
  std::ofstream(config_dir() / "active-server") << "a.example:22";
  auto e = open_entry();
  auto session = e.session;
  const auto port = e.local_port;
  put("a.example:22", std::move(e));
  EXPECT_EQ(app->call("server_close", Json{{"serverId", "a.example:22"}}), Answer(Json(nullptr)));
  EXPECT_EQ(open_count(), 0u);
  EXPECT_TRUE(ends(session));
  EXPECT_EQ(dial(port), -1);
  // Close ends only the session and forward. The active-server file keeps its exact content,
  // unlike after leave or forget.
  EXPECT_EQ(slurp(config_dir() / "active-server"), "a.example:22");
  EXPECT_FALSE(state->leave_requested.load());
}

// A closed window's clean-up must not take the entry a quick reopen made.
TEST_F(ServerCommands, CleanUpOfAnOldWindowKeepsTheNewEntry) {
  auto e = open_entry(2);
  auto session = e.session;
  put("a.example:22", std::move(e));
  // The entry belongs to window 2, so clean-up from window 1 must leave it open; only the call
  // naming window 2 removes it.
  close_open_server(*state, "a.example:22", 1);
  EXPECT_EQ(open_count(), 1u);
  EXPECT_TRUE(session->is_open());
  close_open_server(*state, "a.example:22", 2);
  EXPECT_EQ(open_count(), 0u);
  EXPECT_TRUE(ends(session));
}

TEST_F(ServerCommands, ForgetRemovesRecordSecretAndActiveServer) {
  ASSERT_TRUE(keyring.set("agent-token:a.example:22", SecretString("token-a")));
  ASSERT_TRUE(keyring.set("agent-token:b.example:2222", SecretString("token-b")));
  // The trailing newline still matches, since the file's content is trimmed as in
  // ListAndActiveServer.
  std::ofstream(config_dir() / "active-server") << "a.example:22\n";
  auto e = open_entry();
  auto session = e.session;
  put("a.example:22", std::move(e));

  EXPECT_EQ(app->call("server_forget", Json{{"serverId", "a.example:22"}}), Answer(Json(nullptr)));
  EXPECT_EQ(open_count(), 0u);
  EXPECT_TRUE(ends(session));
  EXPECT_FALSE(fs::exists(config_dir() / "active-server"));
  // The forgotten record is gone from the saved list, the other server's record stays, and so does
  // its token.
  EXPECT_EQ(slurp(config_dir() / "servers.json").find("a.example"), std::string::npos);
  EXPECT_NE(slurp(config_dir() / "servers.json").find("b.example:2222"), std::string::npos);
  EXPECT_EQ(keyring.get("agent-token:a.example:22").value(), std::nullopt);
  EXPECT_TRUE(keyring.get("agent-token:b.example:2222").value().has_value());
  EXPECT_FALSE(state->leave_requested.load());

  // A server not in the list: the list is saved as it is, its secret goes, another server's active file stays.
  ASSERT_TRUE(keyring.set("agent-token:gone:22", SecretString("t")));
  std::ofstream(config_dir() / "active-server") << "b.example:2222";
  const std::string before = slurp(config_dir() / "servers.json");
  // With the file deleted, forget can only bring back identical bytes by writing the list it
  // already holds, even though the id is not in it.
  fs::remove(config_dir() / "servers.json");
  EXPECT_EQ(app->call("server_forget", Json{{"serverId", "gone:22"}}), Answer(Json(nullptr)));
  EXPECT_EQ(slurp(config_dir() / "servers.json"), before);
  EXPECT_EQ(keyring.get("agent-token:gone:22").value(), std::nullopt);
  EXPECT_EQ(slurp(config_dir() / "active-server"), "b.example:2222");
}

TEST_F(ServerCommands, ForgetThatCannotSaveKeepsTheSecret) {
  ASSERT_TRUE(keyring.set("agent-token:b.example:2222", SecretString("token-b")));
  // The list cannot be saved: the secret stays.
  fs::remove(config_dir() / "servers.json");
  // A directory in place of servers.json makes saving fail with SERVERS_IO. The expected order
  // keeps the token until the list is saved.
  fs::create_directories(config_dir() / "servers.json");
  auto failed = app->call("server_forget", Json{{"serverId", "b.example:2222"}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error()["code"], "SERVERS_IO");
  EXPECT_TRUE(keyring.get("agent-token:b.example:2222").value().has_value());
}

TEST(ServerWindowLabel, SlugAndUniqueness) {
  std::set<std::string> taken;
  auto in_use = [&](const std::string& label) { return taken.contains(label); };
  EXPECT_EQ(server_window_label("10.0.0.5:22", in_use), "server-10-0-0-5-22");
  // Each non-ASCII character becomes a single dash, not one per byte: six Cyrillic letters plus
  // the colon give seven dashes before "22".
  EXPECT_EQ(server_window_label("сервер:22", in_use), "server-" + std::string(7, '-') + "22");
  // A label another window has: the id's own short hash follows, then a count.
  taken.insert("server-my-server-22");
  const std::string a = server_window_label("my-server:22", in_use), b = server_window_label("my.server:22", in_use);
  EXPECT_NE(a, b);
  EXPECT_TRUE(a.starts_with("server-my-server-22-")) << a;
  EXPECT_TRUE(b.starts_with("server-my-server-22-")) << b;
  // The hash suffix is 8 characters, after the dash.
  EXPECT_EQ(a.size(), std::string("server-my-server-22-").size() + 8);
  // The same id and the same taken labels give the same label again.
  EXPECT_EQ(a, server_window_label("my-server:22", in_use));
  taken.insert(a);
  // Once the hashed label is also taken, "-2" is appended to it.
  EXPECT_EQ(server_window_label("my-server:22", in_use), a + "-2");
}

TEST(ServerNavigation, OnlyThisForwardsAddress) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:40123/login?code=a&b#c", true},
      {"http://127.0.0.1:40123", true},
      {"HTTP://127.0.0.1:40123/x", true},
      {"http://127.0.0.1:40124/", false},
      {"http://127.0.0.1/", false},
      {"https://127.0.0.1:40123/", false},
      {"http://localhost:40123/", false},
      {"http://127.0.0.2:40123/", false},
      {"http://127.0.0.1.evil.example:40123/", false},
      {"http://evil.example@127.0.0.1:40124/", false},
      {"file:///etc/hostname", false},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(allow_server_navigation(40123, url), allowed) << url;
}

}  // namespace
}  // namespace qv::test
