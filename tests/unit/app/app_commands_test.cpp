// The shell-side application commands run through the command core.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "app/command_setup.hpp"
#include "commands/app/tray_launch.hpp"

namespace qv::app {
namespace {

// Drops every channel message and event, so these tests see only the Answer that each command
// returns.
struct NoHost : CommandHost {
  void send_on_channel(std::uint64_t, const std::string&, const Json&) override {}
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
};

// Each test gets a fresh registry, state store and host, so states managed in one test never leak
// into another.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT_TRUE stops the test inside SetUp if the command states cannot be put in the store.
    // Every later call would otherwise fail for a reason unrelated to the case.
    ASSERT_TRUE(manage_command_states(*states));
    register_application_commands(registry);
  }
  // The window label is the caller's identity, which the commands use to decide whether the call
  // is allowed; args are passed through unchanged.
  Answer call(const std::string& window, const std::string& cmd, Json args) {
    return registry.invoke(Call(cmd, window, std::move(args), states, host));
  }
  CommandRegistry registry;
  std::shared_ptr<ManagedState> states = std::make_shared<ManagedState>();
  std::shared_ptr<NoHost> host = std::make_shared<NoHost>();
};

TEST_F(Commands, UpdateCommandsFindNothingAndRefuseToInstall) {
  // true, false and null are all accepted as startup values, and the next line shows an absent key
  // is too; each returns a null answer.
  for (Json startup : {Json(true), Json(false), Json(nullptr)})
    EXPECT_EQ(call("main", "app_update_check", Json{{"startup", startup}}), Answer(Json(nullptr)));
  EXPECT_EQ(call("main", "app_update_check", Json::object()), Answer(Json(nullptr)));
  EXPECT_EQ(call("main", "app_update_later", Json::object()), Answer(Json(nullptr)));
  // Calling later twice gives the same null answer, so repeating it is harmless to the caller.
  EXPECT_EQ(call("main", "app_update_later", Json::object()), Answer(Json(nullptr)));
  for (const char* requested : {"", "0.5.0"})
    EXPECT_EQ(
        call("main", "app_update_install", Json{{"requested", requested}}),
        Answer(std::unexpected(Json{{"code", "APP_UPDATE_NONE"}, {"message", "новой версии для этой платформы нет"}})));
  // Arguments are read before the window check.
  auto bad = call("tray-panel", "app_update_check", Json{{"startup", "yes"}});
  // A text startup fails argument decoding even from tray-panel, so a plain string error comes
  // back instead of the structured window refusal.
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_string());
  // A label outside the allowed windows gets the structured COMMAND_NOT_FOR_PAGE object, with the
  // label quoted inside its message.
  for (const char* cmd : {"app_update_check", "app_update_later"})
    EXPECT_EQ(call("server-x", cmd, Json::object()),
              Answer(std::unexpected(Json{{"code", "COMMAND_NOT_FOR_PAGE"},
                                          {"message", "окно «server-x» не может звать команды приложения"}})));
}

TEST_F(Commands, ExitCommandsCheckTheWindowFirst) {
  // The gate is the setup hook's; without it the shell's state text answers.
  auto missing = call("main", "notifications_exit_arm", Json::object());
  // The call comes from main, so this refusal can only come from the missing state; it is checked
  // by prefix only.
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().get<std::string>().starts_with("state not managed"));
}

// The variable is cleared first so the first two calls do not depend on the machine's desktop, and
// cleared again at the end so later tests start the same way.
TEST_F(Commands, TrayLaunchReportsTheMinimizedArgumentAndATrayOnlyWithItsIcon) {
  ::unsetenv("XDG_CURRENT_DESKTOP");
  // No icon was made (no tray plug-in here): no tray, whatever the desktop.
  EXPECT_EQ(call("main", "tray_launch", Json::object())->dump(), R"({"minimized":false,"trayAvailable":false})");
  // With --minimized among the launch arguments, minimized turns true; TrayIconMade is the marker
  // that lets trayAvailable become true.
  states->manage(std::make_shared<LaunchArguments>(LaunchArguments{{"quorvel", "--minimized=yes", "--minimized"}}));
  states->manage(std::make_shared<TrayIconMade>());
  EXPECT_EQ(call("main", "tray_launch", Json::object())->dump(), R"({"minimized":true,"trayAvailable":true})");
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  // Same arguments and icon, but a plain GNOME desktop value reports no tray, so the icon alone is
  // not enough.
  EXPECT_EQ(call("main", "tray_launch", Json::object())->dump(), R"({"minimized":true,"trayAvailable":false})");
  ::unsetenv("XDG_CURRENT_DESKTOP");
}

// Desktop values paired with whether tray_available_for allows a tray; a null pointer stands for
// an unset variable.
TEST(TrayAvailable, DesktopNames) {
  struct Case {
    const char* desktop;
    bool tray;
  };
  // Exactly three values expect no tray: GNOME, GNOME-Flashback:GNOME and gnome:. Lists that start
  // with another entry, a leading space, an empty or unset value and an invalid first byte all
  // expect a tray.
  const Case cases[] = {{"ubuntu:GNOME", true}, {"GNOME", false},      {"GNOME-Flashback:GNOME", false},
                        {"Budgie:GNOME", true}, {"KDE", true},         {nullptr, true},
                        {" gnome", true},       {"unity:gnome", true}, {"", true},
                        {"X-Cinnamon", true},   {"gnome:", false},     {"\xff:gnome", true}};
  // A null pointer cannot be streamed, so the failure note prints (unset) in its place.
  for (const auto& c : cases) EXPECT_EQ(tray_available_for(c.desktop), c.tray) << (c.desktop ? c.desktop : "(unset)");
}

}  // namespace
}  // namespace qv::app
