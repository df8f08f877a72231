#include "ssh/known_hosts.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/command_setup.hpp"
#include "support/files.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::slurp;

fs::path temp_dir() {
  auto d = fs::path(std::getenv("QV_TEST_TMP") ? std::getenv("QV_TEST_TMP") : "/tmp") /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::create_directories(d);
  return d;
}

void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(KnownHosts, WrittenLayoutIsPrettyAndOrderedById) {
  KnownHostsFile f;
  EXPECT_EQ(serialize_known_hosts(f), "{\n  \"hosts\": {}\n}");
  f.hosts["b.host:22"] = {"ssh-ed25519", "SHA256:B"};
  f.hosts["a.host:2222"] = {"ssh-rsa", "SHA256:\"A\\"};
  EXPECT_EQ(serialize_known_hosts(f),
            "{\n  \"hosts\": {\n    \"a.host:2222\": {\n      \"algorithm\": \"ssh-rsa\",\n      \"fingerprint\": "
            "\"SHA256:\\\"A\\\\\"\n    },\n    \"b.host:22\": {\n      \"algorithm\": \"ssh-ed25519\",\n      "
            "\"fingerprint\": \"SHA256:B\"\n    }\n  }\n}");
  auto back = parse_known_hosts(serialize_known_hosts(f));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->hosts, f.hosts);
}

TEST(KnownHosts, ReadingRules) {
  auto later = parse_known_hosts(
      R"( {"x":1,"hosts":{"h:1":{"algorithm":"a","fingerprint":"f1","note":2},"h:1":{"fingerprint":"f2","algorithm":"b"}}} )");
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->hosts.at("h:1"), (HostKey{"b", "f2"}));
  EXPECT_TRUE(parse_known_hosts(R"({"hosts":{},"other":[]})").has_value());
  for (const char* bad :
       {"", "  ", "[]", "{}", R"({"hosts":[]})", R"({"hosts":{"h:1":{"algorithm":"a"}}})", R"({"hosts":{},"hosts":{}})",
        R"({"hosts":{"h:1":{"algorithm":"a","algorithm":"b","fingerprint":"f"}}})", R"({"hosts":{}} x)",
        R"({"hosts":{"h:1":{"algorithm":1,"fingerprint":"f"}}})"})
    EXPECT_FALSE(parse_known_hosts(bad).has_value()) << bad;
}

TEST(KnownHosts, StartUpRules) {
  auto dir = temp_dir();
  // Missing: empty store that keeps its path.
  auto missing = load_known_hosts(dir / "known_hosts.json");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE((*missing)->file.hosts.empty());
  EXPECT_EQ((*missing)->path, dir / "known_hosts.json");

  // Damaged: moved aside with one line, empty store.
  write(dir / "known_hosts.json", "{\"hosts\": [1]}");
  ::testing::internal::CaptureStderr();
  auto damaged = load_known_hosts(dir / "known_hosts.json");
  std::string line = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(damaged.has_value());
  EXPECT_TRUE((*damaged)->file.hosts.empty());
  EXPECT_FALSE(fs::exists(dir / "known_hosts.json"));
  fs::path moved;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("known_hosts.json.broken.")) moved = e.path();
  ASSERT_FALSE(moved.empty());
  EXPECT_EQ(slurp(moved), "{\"hosts\": [1]}");
  EXPECT_EQ(line,
            "отпечатки серверов " + (dir / "known_hosts.json").string() +
                " не читаются (invalid type: sequence, expected a map at line 1 column 13); отложены как Some(\"" +
                moved.string() + "\"), подтвердить их придётся заново\n");

  // Unreadable: the start stops.
  fs::create_directories(dir / "unreadable" / "known_hosts.json");
  auto unreadable = load_known_hosts(dir / "unreadable" / "known_hosts.json");
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error(), SshError::protocol("known_hosts: Is a directory (os error 21)"));
}

// Every kind of damage is reported with where it lies, as the server list does.
TEST(KnownHosts, DamageIsReportedWithItsPosition) {
  struct Case {
    const char* text;
    const char* reader_error;
  };
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected struct KnownHostsFile at line 1 column 2"},
      {"{}", "missing field `hosts` at line 1 column 2"},
      {"{\n  \"hosts\": {\n    \"h:1\": {\"algorithm\": \"a\"}\n  }\n}",
       "missing field `fingerprint` at line 3 column 29"},
      {R"({"hosts":{"h:1":{"algorithm":1,"fingerprint":"f"}}})",
       "invalid type: integer `1`, expected a string at line 1 column 30"},
      {R"({"hosts":{"h:1":"SHA256:x"}})",
       "invalid type: string \"SHA256:x\", expected struct HostKey at line 1 column 26"},
      {R"({"hosts":{},"hosts":{}})", "duplicate field `hosts` at line 1 column 19"},
  };
  auto dir = temp_dir();
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    write(dir / "known_hosts.json", c.text);
    ::testing::internal::CaptureStderr();
    auto store = load_known_hosts(dir / "known_hosts.json");
    std::string line = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store.has_value()) << c.text;
    EXPECT_TRUE((*store)->file.hosts.empty());
    std::string expected_start = "отпечатки серверов " + (dir / "known_hosts.json").string() + " не читаются (" +
                                 c.reader_error + "); отложены как Some(";
    EXPECT_TRUE(line.starts_with(expected_start)) << c.text << "\n" << line;
  }
}

TEST(KnownHosts, TrustRewritesTheFileAndKeepsMemoryOnWriteFailure) {
  auto dir = temp_dir();
  auto store = *load_known_hosts(dir / "conf" / "known_hosts.json");
  ASSERT_TRUE(trust_host_key(*store, "b.host:22", {"ssh-ed25519", "SHA256:one"}).has_value());
  ASSERT_TRUE(trust_host_key(*store, "b.host:22", {"ssh-ed25519", "SHA256:two"}).has_value());
  ASSERT_TRUE(trust_host_key(*store, "a.host:2222", {"", ""}).has_value());
  auto reread = parse_known_hosts(slurp(dir / "conf" / "known_hosts.json"));
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->hosts.size(), 2u);
  EXPECT_EQ(reread->hosts.begin()->first, "a.host:2222");
  EXPECT_EQ(trusted_fingerprint(*reread, "b.host:22"), "SHA256:two");

  write(dir / "file", "x");
  auto broken = std::make_shared<KnownHostsStore>();
  broken->path = dir / "file" / "known_hosts.json";
  auto r = trust_host_key(*broken, "c:22", {"a", "f"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, SshError::Kind::Protocol);
  EXPECT_TRUE(r.error().detail.starts_with("known_hosts: ")) << r.error().detail;
  EXPECT_EQ(trusted_fingerprint(broken->file, "c:22"), "f");
}

TEST(KnownHosts, SetUpStopsOnUnreadableFileAndSetsDamagedAside) {
  auto dir = temp_dir();
  ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  fs::create_directories(dir / "com.tolvanu.quorvel" / "known_hosts.json");
  ManagedState states;
  auto r = app::manage_command_states(states);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "ошибка SSH: known_hosts: Is a directory (os error 21)");

  fs::remove(dir / "com.tolvanu.quorvel" / "known_hosts.json");
  write(dir / "com.tolvanu.quorvel" / "known_hosts.json", "not json");
  ::testing::internal::CaptureStderr();
  ManagedState fresh;
  EXPECT_TRUE(app::manage_command_states(fresh).has_value());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("не читаются"), std::string::npos);
}

}  // namespace
}  // namespace qv
