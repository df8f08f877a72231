#include <gtest/gtest.h>

#include <sys/wait.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "notification_cards/document.hpp"
#include "support/build_speed.hpp"
#include "support/history_fixtures.hpp"
#include "support/process.hpp"

namespace nc = qv::notification_cards;

TEST(InterruptedSave, NextStartReadsTheOldOrTheNewDocument) {
  auto dir = std::filesystem::path(std::getenv("QV_TEST_TMP")) / "kill";
  auto path = dir / "history.json";
  const nc::Document a = qv::test::document_of_size(1'000'000, 'a');
  const nc::Document b = qv::test::document_of_size(900'000, 'b');
  std::mt19937 random(12345);
  int saw_a = 0, saw_b = 0;
  for (int round = 0; round < 20; ++round) {
    auto ready = dir / "ready";
    std::filesystem::remove(ready);
    qv::test::ChildProcess saver({QV_HISTORY_SAVER, path.string(), ready.string()});
    ASSERT_TRUE(saver.started());
    ASSERT_TRUE(qv::test::eventually([&] { return std::filesystem::exists(ready); },
                                     std::chrono::seconds(5) * qv::test::kBuildSlowdown));
    // The window spans a few saves, so kills land after the first and the second
    // one; instrumented saves take several times longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % (60 * qv::test::kBuildSlowdown)));
    int status = saver.kill(SIGKILL);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saver ended on its own in round " << round;
    auto loaded = nc::load_history(path);
    ASSERT_TRUE(loaded) << "round " << round << ": " << nc::error_text(loaded.error());
    if (*loaded == a) ++saw_a;
    else if (*loaded == b) ++saw_b;
    else EXPECT_EQ(*loaded, nc::empty_document()) << "round " << round << " read a mix";
  }
  // Both documents were seen, so the kills landed at different points of the saves.
  EXPECT_GT(saw_a, 0);
  EXPECT_GT(saw_b, 0);
  std::printf("old/new documents seen: %d/%d\n", saw_a, saw_b);
}
