// Runs once without a session bus and once on a bus without a Secret Service.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "commands/command_errors.hpp"
#include "state/device_key.hpp"
#include "state/secret_store.hpp"
#include "support/process.hpp"

namespace qv {
namespace {

const SecretError kUnavailable{SecretError::Kind::Unavailable,
                               "No default store has been set, so cannot search or create entries"};

void expect_unavailable(KeyringStore& store) {
  auto g = store.get("device-key");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error(), kUnavailable);
  auto s = store.set("device-key", SecretString("x"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), kUnavailable);
  auto d = store.remove("device-key");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), kUnavailable);
  auto key = load_or_create_device_key(store, "quorvel@x");
  ASSERT_FALSE(key);
  EXPECT_EQ(to_command_error(key.error()),
            (CommandError{"SECRET_STORE_UNAVAILABLE",
                          "хранилище секретов недоступно: No default store has been set, so cannot search or create "
                          "entries"}));
}

TEST(KeyringStoreWithoutService, EveryOperationOfTheRunIsUnavailable) {
  KeyringStore store;
  expect_unavailable(store);
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;

  // The service appears on the bus later in the run: the run stays without secrets.
  auto started = test::run_process(
      {"sh", "-c",
       "printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 & echo $!"});
  pid_t daemon = std::atoi(started.out.c_str());
  ASSERT_GT(daemon, 0);
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    auto r = test::run_process({"secret-tool", "store", "--label=probe", "service", "probe", "account", "probe"},
                               test::ProcessOptions{"v", {}, std::chrono::milliseconds(5000)});
    up = r.exit_code == 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(up) << "gnome-keyring did not come up";
  expect_unavailable(store);
  KeyringStore another;
  expect_unavailable(another);
  ::kill(daemon, SIGTERM);
}

}  // namespace
}  // namespace qv
