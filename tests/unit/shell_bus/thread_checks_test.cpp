// Functions written for one thread refuse to run on another in test builds.
#include <gtest/gtest.h>

#include "shell/bus/notifications.hpp"
#include "shell/bus/session_bus.hpp"
#include "shell/main_thread.hpp"

namespace qv::shell::bus {
namespace {

TEST(ThreadChecks, TheBusThreadKnowsItself) {
  auto& bus = SessionBus::instance();
  EXPECT_FALSE(bus.on_bus_thread());
  bool inside = false;
  bus.run([&] { inside = bus.on_bus_thread(); });
  EXPECT_TRUE(inside);
}

TEST(ThreadChecksDeathTest, AWrongThreadAbortsNamingTheFunction) {
#ifndef QV_THREAD_CHECKS
  GTEST_SKIP() << "thread checks are off in this build";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Waiting for the bus thread on the bus thread would wait for ever.
  EXPECT_DEATH(SessionBus::instance().run([] { SessionBus::instance().run([] {}); }),
               "SessionBus::run.* must run on a thread other than the session-bus thread");
  // A blocking notification on the main thread would freeze the windows.
  EXPECT_DEATH(
      {
        claim_main_thread();
        auto state = std::make_shared<NotificationState>("test");
        (void)state->show(DesktopNotification{"title", "body"});
      },
      "NotificationState::show.* must run on a thread other than the main thread");
}

}  // namespace
}  // namespace qv::shell::bus
