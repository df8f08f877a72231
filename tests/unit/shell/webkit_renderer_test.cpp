#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/webkit_renderer.hpp"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

class WebkitRenderer : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(std::getenv("QV_TEST_TMP") ? std::getenv("QV_TEST_TMP") : "/tmp") /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::unsetenv(kDmabufRendererSwitch);
  }
  void TearDown() override { ::unsetenv(kDmabufRendererSwitch); }
  fs::path dri(const std::vector<std::string>& entries) {
    fs::path d = dir / "dri";
    fs::create_directories(d);
    for (const auto& e : entries) std::ofstream(d / e).put('\n');
    return d;
  }
  fs::path dir;
};

TEST_F(WebkitRenderer, OnlyARenderNodeCountsAsAGpu) {
  struct Case {
    std::vector<std::string> entries;
    bool render_node;
  };
  const Case cases[] = {
      {{}, false},
      {{"card0"}, false},
      {{"by-path", "card0", "controlD64"}, false},
      {{"xrenderD128"}, false},
      {{"card0", "renderD128"}, true},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir / "dri");
    EXPECT_EQ(has_render_node(dri(c.entries)), c.render_node) << ::testing::PrintToString(c.entries);
  }
  EXPECT_FALSE(has_render_node(dir / "no-such-dir"));
  std::ofstream(dir / "a-file").put('\n');
  EXPECT_FALSE(has_render_node(dir / "a-file"));
}

// Without a render node the shared-memory renderer is chosen; a choice the
// user made, either way, is kept; with a GPU nothing changes.
TEST_F(WebkitRenderer, TheSwitchIsSetOnlyWithoutAGpuAndWithoutTheUsersChoice) {
  choose_webkit_renderer(dri({"card0"}));
  ASSERT_NE(std::getenv(kDmabufRendererSwitch), nullptr);
  EXPECT_STREQ(std::getenv(kDmabufRendererSwitch), "1");

  ::setenv(kDmabufRendererSwitch, "0", 1);
  choose_webkit_renderer(dri({"card0"}));
  EXPECT_STREQ(std::getenv(kDmabufRendererSwitch), "0");

  ::unsetenv(kDmabufRendererSwitch);
  choose_webkit_renderer(dri({"renderD128"}));
  EXPECT_EQ(std::getenv(kDmabufRendererSwitch), nullptr);
}

}  // namespace
}  // namespace qv::shell
