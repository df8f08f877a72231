#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "shell/bus/autostart.hpp"
#include "shell/bus/opener.hpp"
#include "shell/bus/os_info.hpp"
#include "support/history_fixtures.hpp"
#include "support/recording_app.hpp"

namespace qv::test {
namespace {

Answer call(shell::Plugin& plugin, const std::string& command, Json args = Json::object()) {
  auto app = std::make_shared<RecordingApp>();
  Call c(command, "main", std::move(args), std::shared_ptr<ManagedState>(app, &app->states()), app);
  std::promise<Answer> answered;
  auto future = answered.get_future();
  if (!plugin.dispatch(c, [&](Answer a) { answered.set_value(std::move(a)); }))
    return std::unexpected(Json("not handled"));
  return future.get();
}

TEST(Autostart, EnableAskDisable) {
  shell::bus::AutostartPlugin plugin({"--minimized"});
  auto path = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "Quorvel.desktop";
  EXPECT_EQ(shell::bus::autostart_entry_path().value(), path);
  EXPECT_EQ(call(plugin, "is_enabled").value(), Json(false));
  EXPECT_EQ(call(plugin, "enable").value(), Json(nullptr));
  EXPECT_EQ(call(plugin, "is_enabled").value(), Json(true));
  auto entry = slurp(path);
  auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(entry.find("\nExec=" + self + " --minimized\n"), std::string::npos) << entry;
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n"));
  EXPECT_EQ(call(plugin, "disable").value(), Json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(call(plugin, "disable").value(), Json(nullptr));
  EXPECT_EQ(call(plugin, "is_enabled").value(), Json(false));
  EXPECT_EQ(call(plugin, "toggle").error(), Json("not handled"));
  // A directory in the entry's place makes enabling fail, not pretend.
  std::filesystem::create_directories(path);
  EXPECT_FALSE(call(plugin, "enable"));
  EXPECT_EQ(call(plugin, "is_enabled").value(), Json(false));
  std::filesystem::remove(path);
}

TEST(Autostart, ExecLineQuoting) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/quorvel", "Exec=/usr/bin/quorvel --minimized\n"},
      {"/opt/My App/quorvel", "Exec=\"/opt/My App/quorvel\" --minimized\n"},
      {"/opt/100%/q", "Exec=/opt/100%%/q --minimized\n"},
      {"/opt/a\"b$c/q", "Exec=\"/opt/a\\\\\"b\\\\$c/q\" --minimized\n"},
      {"/opt/a;rm -rf ~/q", "Exec=\"/opt/a;rm -rf ~/q\" --minimized\n"},
  };
  for (auto [program, line] : cases)
    EXPECT_NE(shell::bus::autostart_entry(program, {"--minimized"}).find(line), std::string::npos) << program;
}

TEST(OsInfo, Answers) {
  shell::bus::OsInfoPlugin plugin;
  EXPECT_EQ(call(plugin, "platform").value(), Json("linux"));
  EXPECT_EQ(call(plugin, "family").value(), Json("unix"));
  EXPECT_FALSE(call(plugin, "arch").value().get<std::string>().empty());
  EXPECT_EQ(call(plugin, "nope").error(), Json("not handled"));
  const std::tuple<const char*, const char*, const char*> locales[] = {
      {"", "ru_RU.UTF-8", "ru-RU"}, {"en_US:ru", "ru_RU.UTF-8", "en-US"}, {"", "C", nullptr}, {"", "", nullptr},
      {"", "sr_RS@latin", "sr-RS"},
  };
  for (auto [language, lang, want] : locales) {
    setenv("LANGUAGE", language, 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", lang, 1);
    auto got = shell::bus::system_locale();
    if (want) EXPECT_EQ(got, std::optional<std::string>(want)) << lang;
    else EXPECT_EQ(got, std::nullopt) << lang;
  }
}

TEST(Opener, OnlyWebAndMailLinks) {
  EXPECT_TRUE(shell::bus::openable_url("https://example.org/x"));
  EXPECT_TRUE(shell::bus::openable_url("HTTP://example.org"));
  EXPECT_TRUE(shell::bus::openable_url("mailto:a@b.c"));
  EXPECT_FALSE(shell::bus::openable_url("file:///etc/passwd"));
  EXPECT_FALSE(shell::bus::openable_url("javascript:alert(1)"));
  EXPECT_FALSE(shell::bus::openable_url("/usr/bin/xterm"));
  shell::bus::OpenerPlugin plugin(std::make_shared<Runtime>());
  EXPECT_FALSE(call(plugin, "open_url", Json{{"url", "file:///etc/passwd"}}));
  EXPECT_FALSE(call(plugin, "open_path", Json{{"path", "relative/path"}}));
}

}  // namespace
}  // namespace qv::test
