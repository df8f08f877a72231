/*
 * Tests the server list kept as servers.json in a directory. load_servers reads the file into a
 * ServersStore, upsert_server changes the in-memory list and then saves it, and save_servers
 * writes the whole list back. A damaged file is moved aside under a servers.json.broken. name, one
 * stderr line is written, and loading starts empty; a path that cannot be read is an error
 * instead. Each test gets a fresh directory, and the last test runs the app's command setup
 * against a config directory.
 */
#include "commands/servers/store.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "app/command_setup.hpp"
#include "commands/command_errors.hpp"
#include "commands/servers/state.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

class ServersStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // QV_TEST_TMP must be set. The per-test directory is wiped and recreated so that files left by
    // an earlier run, such as set-aside copies, do not count.
    dir_ = fs::path(std::getenv("QV_TEST_TMP")) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  fs::path file() const { return dir_ / "servers.json"; }
  // Binary mode writes the bytes unchanged, including the embedded NUL used by one test.
  void write(std::string_view text) const { std::ofstream(file(), std::ios::binary) << text; }
  std::string read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<fs::path> broken_files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().starts_with("servers.json.broken.")) out.push_back(e.path());
    return out;
  }

  fs::path dir_;
};

// Builds a profile whose id is host:port, with user root and a fixed install time; for example,
// profile("a.example", 22) has id a.example:22.
ServerProfile profile(std::string host, std::uint16_t port, std::string version = "0.4.3") {
  return {host + ":" + std::to_string(port), {host, port, "root"}, 1700000000, std::move(version)};
}

TEST_F(ServersStoreTest, WritesTheFileLayoutAndReplacesInPlace) {
  auto store = load_servers(dir_);
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->servers.empty());
  EXPECT_FALSE(fs::exists(file())) << "a missing file is not created at load";

  ASSERT_TRUE(upsert_server(*store, profile("a.example", 22)));
  // The saved file is a pretty-printed array with two-space indent and camelCase keys, and it has
  // no final newline.
  EXPECT_EQ(read(file()),
            "[\n  {\n    \"id\": \"a.example:22\",\n    \"target\": {\n      \"host\": \"a.example\",\n"
            "      \"port\": 22,\n      \"user\": \"root\"\n    },\n    \"installedAt\": 1700000000,\n"
            "    \"agentVersion\": \"0.4.3\"\n  }\n]");

  ASSERT_TRUE(upsert_server(*store, profile("b.example", 2222)));
  // This has the same id as the first record, so that record is replaced at index 0 rather than
  // appended, and b.example:2222 stays second.
  ASSERT_TRUE(upsert_server(*store, profile("a.example", 22, "0.5.0")));
  ASSERT_EQ(store->servers.size(), 2u);
  EXPECT_EQ(store->servers[0].agent_version, "0.5.0");
  EXPECT_EQ(store->servers[1].id, "b.example:2222");

  auto again = load_servers(dir_);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->servers, store->servers);
  // server_profile_json gives the compact single-line form of one profile.
  EXPECT_EQ(server_profile_json(store->servers[1]).value(),
            R"({"id":"b.example:2222","target":{"host":"b.example","port":2222,"user":"root"},)"
            R"("installedAt":1700000000,"agentVersion":"0.4.3"})");

  store->servers.clear();
  ASSERT_TRUE(save_servers(*store));
  // An empty list is saved as [] rather than removing the file.
  EXPECT_EQ(read(file()), "[]");
}

TEST_F(ServersStoreTest, ReadsArrayFormsSkipsUnknownKeysAndKeepsRepeatedIds) {
  // Records may be in the four-element array form [id, [host, port, user], installedAt,
  // agentVersion] or be objects with keys in any order. installedAt takes the full unsigned 64-bit
  // range.
  write(R"( [
    ["h:22", ["h", 22, "u"], 5, "1.0.0"],
    {"note": {"any": [1]}, "id": "x:1", "target": {"user": "u", "port": 1, "host": "x"},
     "installedAt": 18446744073709551615, "agentVersion": "2"},
    {"id": "x:1", "target": {"host": "x", "port": 1, "user": "v"}, "installedAt": 0, "agentVersion": "3"}
  ]
)");
  auto store = load_servers(dir_);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->servers.size(), 3u);
  EXPECT_EQ(store->servers[0], (ServerProfile{"h:22", {"h", 22, "u"}, 5, "1.0.0"}));
  EXPECT_EQ(store->servers[1].installed_at, 18446744073709551615ull);

  // A repeated id: both records load; an upsert replaces the first of them.
  ASSERT_TRUE(upsert_server(*store, ServerProfile{"x:1", {"x", 1, "w"}, 9, "4"}));
  ASSERT_EQ(store->servers.size(), 3u);
  EXPECT_EQ(store->servers[1].target.user, "w");
  EXPECT_EQ(store->servers[2].target.user, "v");
  EXPECT_EQ(read(file()).find("note"), std::string::npos) << "unknown keys are dropped by the next save";
  EXPECT_TRUE(broken_files().empty());
}

// One damaged file: name becomes the test suffix, text is written as servers.json, and
// reader_error is the parser text expected in the stderr line.
struct Damaged {
  const char* name;
  const char* text;
  const char* reader_error;
};

class ServersStoreDamaged : public ServersStoreTest, public ::testing::WithParamInterface<Damaged> {};

// The damaged file does not stay in place. It moves to exactly one servers.json.broken. copy with
// the same bytes, the list starts empty, and stderr gets one line naming both paths and the parser
// error.
TEST_P(ServersStoreDamaged, IsSetAsideWithOneLineAndStartsEmpty) {
  write(GetParam().text);
  ::testing::internal::CaptureStderr();
  auto store = load_servers(dir_);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->servers.empty());
  EXPECT_FALSE(fs::exists(file()));
  auto broken = broken_files();
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_EQ(read(broken[0]), GetParam().text);
  EXPECT_EQ(err, "список серверов " + file().string() + " не читается (" + GetParam().reader_error +
                     "); отложен как Some(\"" + broken[0].string() + "\"), начинаем с пустого\n");
}

// Each reader error ends with the line and column where reading stopped. Port 70000 exceeds the
// u16 limit of 65535, the short array form has 3 elements where 4 are needed, and in "[] []"
// column 4 is the second bracket.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServersStoreDamaged,
    ::testing::Values(Damaged{"Empty", "", "EOF while parsing a value at line 1 column 1"},
                      Damaged{"Object", "{}", "invalid type: map, expected a sequence at line 1 column 2"},
                      Damaged{"PortOutOfRange",
                              "[{\"id\": \"h:1\", \"target\": {\"host\": \"h\", \"port\": 70000, \"user\": \"u\"},\n"
                              " \"installedAt\": 1, \"agentVersion\": \"1\"}]",
                              "invalid value: integer `70000`, expected u16 at line 1 column 52"},
                      Damaged{"MissingVersion",
                              "[\n  {\"id\": \"h:1\", \"target\": [\"h\", 1, \"u\"], \"installedAt\": 1}\n]",
                              "missing field `agentVersion` at line 2 column 58"},
                      Damaged{"RepeatedKey", R"([{"id": "a", "id": "b"}])", "duplicate field `id` at line 1 column 17"},
                      Damaged{"ShortArrayForm", R"([["h:1", ["h", 1, "u"], 1]])",
                              "invalid length 3, expected struct ServerProfile with 4 elements at line 1 column 26"},
                      Damaged{"Trailing", "[] []", "trailing characters at line 1 column 4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServersStoreTest, ANulByteSetsTheFileAsideInsteadOfEndingTheList) {
  using namespace std::string_literals;
  // The s suffix keeps the text past its embedded NUL; a plain literal would stop after the valid
  // "[]".
  const std::string text = "[]\0[[\"h:22\", [\"h\", 22, \"u\"], 5, \"1.0.0\"]]"s;
  write(text);
  ::testing::internal::CaptureStderr();
  auto store = load_servers(dir_);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->servers.empty());
  // A NUL after a valid [] is an error at column 3, not an end of input, so the list after it is
  // neither loaded nor silently dropped.
  EXPECT_NE(err.find("(unexpected NUL byte at line 1 column 3)"), std::string::npos) << err;

  // The next save writes a fresh list beside the old bytes, which stay whole.
  ASSERT_TRUE(upsert_server(*store, profile("a.example", 22)));
  auto broken = broken_files();
  ASSERT_EQ(broken.size(), 1u);
  // The set-aside copy keeps every original byte, NUL included, while the new file lacks the
  // record that followed the NUL.
  EXPECT_EQ(read(broken[0]), text);
  EXPECT_EQ(read(file()).find("h:22"), std::string::npos);
}

TEST_F(ServersStoreTest, UnreadableFileFailsAndAFailedSaveKeepsTheChange) {
  // A directory at the file's path makes reading fail with the OS error text, which maps to
  // SERVERS_IO. Unlike damaged contents, nothing is set aside here.
  fs::create_directory(file());
  auto store = load_servers(dir_);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().text(), "не удалось прочитать или записать список серверов: Is a directory (os error 21)");
  EXPECT_EQ(to_command_error(store.error()).code, "SERVERS_IO");

  ServersStore blocked{file(), {}};
  // The profile stays in memory even though the save failed, so the list holds one entry.
  auto saved = upsert_server(blocked, profile("a", 22));
  ASSERT_FALSE(saved);
  EXPECT_EQ(to_command_error(saved.error()).code, "SERVERS_IO");
  EXPECT_EQ(blocked.servers.size(), 1u);
}

TEST_F(ServersStoreTest, SetUpLoadsTheListAndStopsOnAnUnreadableFile) {
  fs::path config = dir_ / "config";
  fs::path app = config / "com.tolvanu.quorvel";
  fs::create_directories(app);
  std::ofstream(app / "servers.json") << R"([["h:22", ["h", 22, "u"], 5, "1.0.0"]])";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

  // manage_command_states looks under XDG_CONFIG_HOME for a directory named by the app identifier.
  // It registers a ServerState holding the loaded list, the list's path and the active-server path
  // beside it.
  ManagedState states;
  ASSERT_TRUE(app::manage_command_states(states));
  auto state = states.get<ServerState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->servers.servers.size(), 1u);
  EXPECT_EQ(state->servers.path, app / "servers.json");
  EXPECT_EQ(state->active_server_path, app / "active-server");

  fs::remove(app / "servers.json");
  fs::create_directory(app / "servers.json");
  ManagedState failing;
  // An unreadable list stops setup with the store's text as a plain string, and no ServerState is
  // registered.
  auto r = app::manage_command_states(failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "не удалось прочитать или записать список серверов: Is a directory (os error 21)");
  EXPECT_FALSE(failing.get<ServerState>());
}

}  // namespace
}  // namespace qv
