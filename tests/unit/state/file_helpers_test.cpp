#include "state/file_helpers.hpp"

#include "base/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "support/files.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

struct FileHelpers : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::path(std::getenv("QV_TEST_TMP") ? std::getenv("QV_TEST_TMP") : "/tmp") /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::string fmt_name(const char* prefix, long long secs) { return prefix + std::to_string(secs); }
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(FileHelpers, WriteAtomicCreatesDirectoriesAndReplacesWhole) {
  fs::path target = dir / "a" / "b" / "known_hosts.json";
  ASSERT_TRUE(write_atomic(target, "first"));
  ASSERT_TRUE(write_atomic(target, "second, longer"));
  EXPECT_EQ(slurp(target), "second, longer");
  ASSERT_TRUE(write_atomic(target, ""));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(fs::directory_iterator(dir / "a" / "b")->path().filename(), "known_hosts.json");  // no temp left
}

TEST_F(FileHelpers, TemporaryNamesCountUpAndAnOccupiedOneFails) {
  // Find the counter's next value by provoking a failure that leaves the temp file:
  // a write to a directory target fails at the rename and removes its temp file,
  // so instead occupy every plausible next name and check the error and the target.
  fs::path target = dir / "servers.json";
  ASSERT_TRUE(write_atomic(target, "keep"));
  for (int n = 0; n < 1000; ++n) {
    std::ofstream(dir / ("servers.json." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".tmp")) << "x";
  }
  auto r = write_atomic(target, "lost");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::file_exists);
  EXPECT_EQ(slurp(target), "keep");
}

TEST_F(FileHelpers, FailedRenameLeavesNoTemporaryFileAndTargetIntact) {
  fs::path target = dir / "target";
  fs::create_directories(target / "inside");
  auto r = write_atomic(target, "data");
  ASSERT_FALSE(r);
  EXPECT_EQ(listing(), std::vector<std::string>{"target"});
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST_F(FileHelpers, AFailedWriteLeavesNoTemporaryFile) {
  fs::path target = dir / "servers.json";
  const std::string big(5000, 'n');
  struct Writer {
    const char* name;
    std::function<std::expected<void, std::error_code>()> save;
  };
  const Writer writers[] = {
      {"write_atomic", [&] { return write_atomic(target, big); }},
      {"write_atomic_via", [&] { return write_atomic_via(target, dir / "servers.pending", big, 0600); }},
  };
  for (const auto& w : writers) {
    ASSERT_TRUE(write_atomic(target, "old"));
    std::expected<void, std::error_code> r;
    {
      test::FileSizeLimit full_disk(1000);
      r = w.save();
    }
    ASSERT_FALSE(r) << w.name;
    EXPECT_EQ(r.error(), std::errc::file_too_large) << w.name;
    EXPECT_EQ(listing(), std::vector<std::string>{"servers.json"}) << w.name;
    EXPECT_EQ(slurp(target), "old") << w.name;
  }
}

TEST_F(FileHelpers, FixedTemporaryNameReplacesALeftoverButNotADirectory) {
  fs::path target = dir / "history.json";
  fs::path pending = dir / "history.pending";
  std::ofstream(pending) << "cut off by an earlier crash";
  ASSERT_TRUE(write_atomic_via(target, pending, "new", 0600));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(listing(), std::vector<std::string>{"history.json"});

  fs::create_directories(pending / "inside");
  auto r = write_atomic_via(target, pending, "lost", 0600);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::is_a_directory);
  EXPECT_EQ(slurp(target), "new");
  EXPECT_TRUE(fs::is_directory(pending / "inside"));
}

TEST_F(FileHelpers, ParentThatIsAFileFails) {
  std::ofstream(dir / "plain") << "x";
  auto r = write_atomic(dir / "plain" / "child.json", "data");
  ASSERT_FALSE(r);
  EXPECT_EQ(slurp(dir / "plain"), "x");
}

TEST_F(FileHelpers, ConcurrentWritersNeverLeaveAMix) {
  fs::path target = dir / "shared.json";
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      std::string body(64 * 1024, static_cast<char>('a' + t));
      for (int i = 0; i < 20; ++i) ASSERT_TRUE(write_atomic(target, body));
    });
  for (auto& th : threads) th.join();
  std::string got = slurp(target);
  ASSERT_EQ(got.size(), 64u * 1024);
  EXPECT_EQ(got.find_first_not_of(got[0]), std::string::npos);
  EXPECT_EQ(listing(), std::vector<std::string>{"shared.json"});
}

TEST_F(FileHelpers, MoveDamagedAsideUsesTheClock) {
  fs::path file = dir / "known_hosts.json";
  std::ofstream(file) << "{broken";
  auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto moved = move_damaged_aside(file);
  auto after =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(moved);
  std::string name = moved->filename().string();
  ASSERT_EQ(name.rfind("known_hosts.json.broken.", 0), 0u);
  long long secs = std::stoll(name.substr(std::string("known_hosts.json.broken.").size()));
  EXPECT_GE(secs, before);
  EXPECT_LE(secs, after);
  EXPECT_EQ(slurp(*moved), "{broken");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(debug_moved_path(moved), "Some(\"" + moved->string() + "\")");
  EXPECT_FALSE(move_damaged_aside(dir / "missing"));
  EXPECT_EQ(debug_moved_path(std::nullopt), "None");
  EXPECT_EQ(debug_quoted("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
}

TEST_F(FileHelpers, MoveDamagedAsideKeepsAnEarlierCopyOfTheSameSecond) {
  fs::path file = dir / "servers.json";
  auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Earlier copies under every name the next few seconds give, and the first counter taken too.
  for (auto s = now; s < now + 30; ++s) {
    std::ofstream(dir / fmt_name("servers.json.broken.", s)) << "earlier";
    std::ofstream(dir / (fmt_name("servers.json.broken.", s) + ".1")) << "earlier";
  }
  std::ofstream(file) << "second damage";
  auto moved = move_damaged_aside(file);
  ASSERT_TRUE(moved);
  const std::string name = moved->filename().string();
  EXPECT_TRUE(name.starts_with("servers.json.broken.") && name.ends_with(".2")) << name;
  EXPECT_EQ(slurp(*moved), "second damage");
  EXPECT_FALSE(fs::exists(file));
  for (auto& e : fs::directory_iterator(dir))
    if (e.path() != *moved) {
      EXPECT_EQ(slurp(e.path()), "earlier") << e.path();
    }
}

TEST(Sha256Hex, KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST_F(FileHelpers, ReadFileCappedTellsCasesApart) {
  std::ofstream(dir / "small") << std::string(4096, 'x');
  std::ofstream(dir / "big") << std::string(4097, 'x');
  fs::create_directory(dir / "adir");
  EXPECT_EQ(read_file_capped(dir / "small", 4096).value().size(), 4096u);
  EXPECT_EQ(read_file_capped(dir / "big", 4096).error(), std::errc::file_too_large);
  EXPECT_EQ(read_file_capped(dir / "adir", 4096).error(), std::errc::is_a_directory);
  EXPECT_EQ(read_file_capped(dir / "none", 4096).error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_file_capped("/dev/zero", 16).error(), std::errc::invalid_argument);
}

}  // namespace
}  // namespace qv
