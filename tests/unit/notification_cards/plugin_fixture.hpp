/*
 * Builds a test fixture that starts two notification plug-ins against a recording application
 * handle and forwards commands to the cards plug-in. SetUp wipes the plug-in's data directory.
 * start creates the app, the runtime and both plug-ins in that order. call dispatches one command
 * and waits for its answer through a promise. stop shuts the runtime down before dropping the
 * plug-in, app and runtime, and TearDown runs it, so every test ends with tasks answered and the
 * lock released.
 */
#pragma once
// The two notification plug-ins set up on a recording application handle,
// with the data directory of the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "notification_cards/plugin.hpp"
#include "shell/bus/notifications.hpp"
#include "support/history_fixtures.hpp"
#include "support/recording_app.hpp"

namespace qv::test {

namespace nc = qv::notification_cards;

class PluginFixture : public ::testing::Test {
 protected:
  // Built from XDG_DATA_HOME, so each test reads and writes under the environment's data directory
  // rather than a fixed path.
  std::filesystem::path dir =
      std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "com.tolvanu.quorvel" / "vek-notifications";
  std::filesystem::path history = dir / "history.json";

  void SetUp() override { std::filesystem::remove_all(dir); }

  // Sets the plug-ins up; the result of the history plug-in's set-up.
  std::expected<void, std::string> start(nc::Options options = {"notification-cards.html", "Quorvel",
                                                                "vek-notifications"}) {
    app = std::make_shared<RecordingApp>();
    runtime = std::make_shared<Runtime>();
    notification = std::make_unique<shell::bus::NotificationPlugin>(std::chrono::seconds(1));
    // The bus plug-in is checked with EXPECT rather than ASSERT, so its failure is recorded but
    // the cards plug-in is still built and its own set-up result returned.
    EXPECT_TRUE(notification->setup(*app));
    plugin = std::make_unique<nc::VdsNotifications>(std::move(options), runtime);
    return plugin->setup(*app);
  }
  // Ends the "process": every task answered, the lock released.
  void stop() {
    if (runtime) runtime->shutdown();
    plugin.reset();
    app.reset();
    runtime.reset();
  }
  void TearDown() override { stop(); }

  Answer call(const std::string& command, Json args = Json::object(), const std::string& window = "main") {
    // The aliasing shared_ptr points at app->states() while sharing ownership of app, so the state
    // stays alive as long as the app does.
    Call c(command, window, std::move(args), std::shared_ptr<ManagedState>(app, &app->states()), app);
    auto answered = std::make_shared<std::promise<Answer>>();
    auto future = answered->get_future();
    // False means the plug-in does not claim the command; that becomes the error "not handled"
    // without any wait.
    if (!plugin->dispatch(c, [answered](Answer a) { answered->set_value(std::move(a)); }))
      return std::unexpected(Json("not handled"));
    // A bounded wait turns an answer that never comes into the error "no answer" instead of a hung
    // test.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
      return std::unexpected(Json("no answer"));
    return future.get();
  }
  Answer save(std::uint64_t revision, const nc::Document& d) {
    return call("save", Json{{"revision", revision}, {"document", nc::document_json(d)}});
  }
  Answer deliver(const std::string& id) { return call("deliver", Json{{"id", id}}); }

  std::shared_ptr<RecordingApp> app;
  std::shared_ptr<Runtime> runtime;
  std::unique_ptr<shell::bus::NotificationPlugin> notification;
  std::unique_ptr<nc::VdsNotifications> plugin;
};

inline Json rejected(const char* text) { return Json(text); }

}  // namespace qv::test
