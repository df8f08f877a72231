#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "shell/bus/single_instance.hpp"
#include "support/history_fixtures.hpp"
#include "support/process.hpp"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, NameComesFromTheIdentifier) {
  EXPECT_EQ(shell::bus::single_instance_name(), "com.tolvanu.quorvel.SingleInstance");
  EXPECT_EQ(shell::bus::single_instance_path(), "/com/tolvanu/quorvel/SingleInstance");
}

TEST(SingleInstance, SecondLaunchHandsOverAndEnds) {
  fs::path dir = fs::path(std::getenv("QV_TEST_TMP")) / "single";
  fs::create_directories(dir);
  ChildProcess first({QV_SINGLE_INSTANCE_APP, dir.string()});
  ASSERT_TRUE(eventually([&] { return fs::exists(dir / ("started-" + std::to_string(first.pid()))); }));

  ChildProcess second(
      {"sh", "-c", "cd / && exec \"$0\" \"$@\"", QV_SINGLE_INSTANCE_APP, dir.string(), "--minimized", "two words"});
  int status = second.wait_for(std::chrono::seconds(10));
  ASSERT_NE(status, -1) << "the second launch kept running";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  int started = 0;
  for (auto& e : fs::directory_iterator(dir)) started += e.path().filename().string().starts_with("started-");
  EXPECT_EQ(started, 1) << "the second launch went on with its start";

  ASSERT_TRUE(eventually([&] { return fs::exists(dir / "handover.json"); }));
  auto record = nlohmann::json::parse(slurp(dir / "handover.json"));
  EXPECT_EQ(record["cwd"], "/");
  ASSERT_EQ(record["args"].size(), 4u);
  EXPECT_EQ(record["args"][2], "--minimized");
  EXPECT_EQ(record["args"][3], "two words");

  // Once the first has ended, the next launch is the running one.
  first.kill();
  ChildProcess third({QV_SINGLE_INSTANCE_APP, dir.string()});
  EXPECT_TRUE(eventually([&] { return fs::exists(dir / ("started-" + std::to_string(third.pid()))); }));
}

}  // namespace
}  // namespace qv::test
