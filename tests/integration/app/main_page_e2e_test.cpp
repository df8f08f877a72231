// The main page in the real program: it shows its window itself after its
// first render, mirrors its choices to the native side, keeps the language
// across a restart, stays hidden once the user hid it into the tray, stays
// hidden when started minimised from the start-at-login entry, and keeps its
// title bar in the window while the content scrolls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "integration/app/running_program.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

json read_json(const fs::path& p) { return json::parse(slurp(p), nullptr, false); }

constexpr const char* kWatchdogLine = "интерфейс не показал окно";
constexpr const char* kHeading = "return document.querySelector('h1')?.textContent ?? null;";

class MainPageE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dirs.emplace(fs::path(env_or_empty("QV_TEST_TMP")) / info->name());
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("LANGUAGE");
  }
  std::unique_ptr<RunningProgram> start_program(std::vector<std::string> args = {}) {
    started = std::chrono::steady_clock::now();
    auto p = std::make_unique<RunningProgram>(*dirs, true, std::move(args));
    EXPECT_TRUE(p->wait_for_main_page()) << p->standard_error();
    return p;
  }
  // The start-up watchdog looks at the window 5 s after the start; on a
  // machine so loaded that the page rendered later than that, it rightly
  // steps in, and what it did says nothing about the page.
  bool rendered_before_the_watchdog() const {
    bool in_time = std::chrono::steady_clock::now() - started < 4s;
    if (!in_time) std::fprintf(stderr, "the page rendered after 4 s: the watchdog is not checked\n");
    return in_time;
  }
  std::chrono::steady_clock::time_point started;
  fs::path config() const { return dirs->config() / "com.tolvanu.quorvel"; }
  std::optional<UserDirs> dirs;
};

TEST_F(MainPageE2E, FirstStartShowsItselfAndMirrorsTheDefaults) {
  auto program = start_program();
  ASSERT_TRUE(eventually([&] { return program->js(kHeading) == ok("Добро пожаловать в Quorvel"); }, 20s))
      << program->js(kHeading).dump();
  const bool in_time = rendered_before_the_watchdog();
  ASSERT_TRUE(eventually([&] { return program->main_visible() == true; }, 10s)) << program->standard_error();

  json appearance;
  ASSERT_TRUE(eventually([&] { return (appearance = read_json(config() / "appearance.json")).is_object(); }, 10s));
  EXPECT_EQ(appearance, json::parse(R"({"version":1,"brand":"toffee","theme":"system","resolvedTheme":"light",
      "motion":"system","language":"ru","windowBackground":"#FBF6F0","chosen":[]})"));
  json menu;
  ASSERT_TRUE(eventually([&] { return (menu = read_json(config() / "tray-menu.json")).is_object(); }, 10s));
  EXPECT_EQ(menu["language"], "ru");
  EXPECT_EQ(menu["closeToTray"], true);
  // The page itself showed the window: the start-up watchdog had nothing to do.
  std::this_thread::sleep_for(1s);
  if (in_time) {
    EXPECT_EQ(program->standard_error().find(kWatchdogLine), std::string::npos) << program->standard_error();
  }
}

TEST_F(MainPageE2E, TheLanguageChoiceReachesTheNativeSideAndSurvivesARestart) {
  {
    auto program = start_program();
    ASSERT_TRUE(eventually([&] { return program->js(kHeading) == ok("Добро пожаловать в Quorvel"); }, 20s));
    ASSERT_EQ(program->js("const b = [...document.querySelectorAll('button')].find((x) => x.textContent === 'English');"
                          "b.click(); return true;"),
              ok(true));
    EXPECT_TRUE(eventually([&] { return program->js(kHeading) == ok("Welcome to Quorvel"); }, 10s));
    EXPECT_TRUE(eventually([&] { return read_json(config() / "appearance.json").value("language", "") == "en"; }, 10s));
    EXPECT_TRUE(eventually([&] { return read_json(config() / "tray-menu.json").value("language", "") == "en"; }, 10s));
    EXPECT_EQ(read_json(config() / "appearance.json")["chosen"], json::array({"language"}));
    program->stop();
  }
  auto program = start_program();
  EXPECT_TRUE(eventually([&] { return program->js(kHeading) == ok("Welcome to Quorvel"); }, 20s))
      << program->js(kHeading).dump();
  EXPECT_EQ(program->js("return document.documentElement.lang;"), ok("en"));
}

TEST_F(MainPageE2E, AWindowHiddenIntoTheTrayBeforeTheWatchdogLooksStaysHidden) {
  auto program = start_program();
  ASSERT_TRUE(eventually([&] { return program->js(kHeading) == ok("Добро пожаловать в Quorvel"); }, 20s));
  ASSERT_TRUE(eventually([&] { return program->main_visible() == true; }, 10s)) << program->standard_error();
  if (!rendered_before_the_watchdog()) return;
  // the page's own tray menu says that closing hides into the tray
  ASSERT_TRUE(eventually([&] { return dirs->menu_closes_to_tray(); }, 10s));
  ASSERT_EQ(program->invoke("plugin:window|close"), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return program->main_visible() == false; }, 10s));
  if (std::chrono::steady_clock::now() - started > 4500ms) {
    std::fprintf(stderr, "hidden after 4.5 s: the watchdog is not checked\n");
    return;
  }
  std::this_thread::sleep_until(started + 7s);
  EXPECT_EQ(program->main_visible(), false);
  EXPECT_EQ(program->standard_error().find(kWatchdogLine), std::string::npos) << program->standard_error();
}

TEST_F(MainPageE2E, StartedFromTheLoginEntryItStaysInTheTrayUnlessTheUserSaidOtherwise) {
  {
    auto program = start_program({"--minimized"});
    ASSERT_TRUE(eventually([&] { return program->js(kHeading) == ok("Добро пожаловать в Quorvel"); }, 20s));
    if (rendered_before_the_watchdog()) {
      // past the start-up watchdog's 5 s: still hidden, and the watchdog kept quiet
      std::this_thread::sleep_for(6s);
      EXPECT_EQ(program->main_visible(), false);
      EXPECT_EQ(program->standard_error().find(kWatchdogLine), std::string::npos) << program->standard_error();
    }
    ASSERT_EQ(program->js("localStorage.setItem('qvr.autostartMinimized', 'false'); return true;"), ok(true));
    program->stop();
  }
  auto program = start_program({"--minimized"});
  EXPECT_TRUE(eventually([&] { return program->main_visible() == true; }, 20s)) << program->standard_error();
}

TEST_F(MainPageE2E, OnlyTheContentScrollsTheTitleBarStaysInTheWindow) {
  struct Look {
    const char *heading, *lang, *then_click;
  };
  auto program = start_program();
  for (const Look& look : {Look{"Добро пожаловать в Quorvel", "ru", "English"}, Look{"Welcome to Quorvel", "en", ""}}) {
    ASSERT_TRUE(eventually([&] { return program->js(kHeading) == ok(look.heading); }, 20s))
        << program->js(kHeading).dump();
    EXPECT_EQ(program->js(kScrollToTheEndScript), title_bar_stayed()) << look.lang;
    if (auto shots = env_or_empty("QV_SHOTS_DIR"); !shots.empty())
      program->snapshot("main", fs::path(shots) / (std::string("titlebar-welcome-scrolled-") + look.lang + ".png"));
    if (*look.then_click) {
      ASSERT_EQ(program->js(std::string("[...document.querySelectorAll('button')].find((x) => x.textContent === '") +
                            look.then_click + "').click(); return true;"),
                ok(true));
    }
  }
}

// A desktop that prefers the dark look says so in GTK's own settings file; a
// page whose theme follows the system takes it, also after the user picked a
// theme of their own and went back to the system's.
TEST_F(MainPageE2E, TheSystemThemeIsTheDesktopsDarkPreference) {
  write_file(dirs->config() / "gtk-3.0" / "settings.ini", "[Settings]\ngtk-application-prefer-dark-theme=1\n");
  auto program = start_program();
  ASSERT_TRUE(eventually([&] { return program->js(kHeading) == ok("Добро пожаловать в Quorvel"); }, 20s));
  const char* kLook =
      "return [matchMedia('(prefers-color-scheme: dark)').matches, document.documentElement.dataset.theme ?? null];";
  // what the page's media query and chosen theme say after each click
  struct Step {
    const char* click;
    bool dark;
    json theme;
  };
  for (const Step& step :
       {Step{"", true, nullptr}, Step{"Светлая", false, "light"}, Step{"Системная", true, nullptr}}) {
    SCOPED_TRACE(step.click);
    if (*step.click) {
      ASSERT_EQ(program->js(std::string("[...document.querySelectorAll('button')].find((x) => x.textContent === '") +
                            step.click + "').click(); return true;"),
                ok(true));
    }
    EXPECT_TRUE(eventually(
        [&] {
          return program->js(kLook) == ok(json::array({step.dark, step.theme}));
        },
        10s))
        << program->js(kLook).dump();
  }
  // the mirror for the native side (tray, server windows) resolves it the same way
  json appearance;
  EXPECT_TRUE(eventually(
      [&] {
        appearance = read_json(config() / "appearance.json");
        return appearance.is_object() && appearance.value("theme", "") == "system" &&
               appearance.value("resolvedTheme", "") == "dark";
      },
      10s))
      << appearance.dump();
}

}  // namespace
}  // namespace qv::test
