// The main page in the real program: it shows its window itself after its
// first render, mirrors its choices to the native side, keeps the language
// across a restart, stays hidden once the user hid it into the tray, stays
// hidden when started minimised from the start-at-login entry, keeps its
// title bar in the window while the content scrolls, opens every step at
// its top, and shows its title bar buttons' tooltips after a click.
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

// Clicks the visible button whose text is `text`; false when there is none.
std::string click_script(const std::string& text) {
  return "const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === " +
         json(text).dump() + " && x.getClientRects().length > 0); if (!b) return false; b.click(); return true;";
}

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
    ASSERT_EQ(program->js(click_script("English")), ok(true));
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
      ASSERT_EQ(program->js(click_script(look.then_click)), ok(true));
    }
  }
}

// Where the content under the title bar stands, and whether the wizard's step
// counter can be seen in it.
constexpr const char* kContentPlace = R"JS(
const content = document.querySelector('.vek-window__content');
const counter = document.querySelector('.qv-wizard__counter');
if (!content || !counter) return null;
return {
  step: document.querySelector('[data-screen=wizard]')?.dataset.step ?? null,
  scrollTop: Math.round(content.scrollTop),
  counterInView: counter.getBoundingClientRect().top >= content.getBoundingClientRect().top,
};
)JS";

constexpr const char* kStep = "return document.querySelector('[data-screen=wizard]')?.dataset.step ?? null;";

json content_at_top(const char* step) { return ok({{"step", step}, {"scrollTop", 0}, {"counterInView", true}}); }

// Only the content under the title bar scrolls, so it keeps its place across
// what it shows unless the page moves it: in a small window a new step opens
// at its top, whichever way the user goes, while a change within a step keeps
// the place.
TEST_F(MainPageE2E, EveryStepOpensAtItsTopAChangeWithinOneKeepsItsPlace) {
  struct Words {
    const char *lang, *heading, *add, *key, *back, *then_click;
  };
  auto program = start_program();
  ASSERT_TRUE(program->resize("main", 800, 600));
  ASSERT_TRUE(eventually(
      [&] {
        return program->js("return [innerWidth, innerHeight];") == ok({800, 600});
      },
      10s))
      << program->js("return [innerWidth, innerHeight];").dump();
  const std::string shots = env_or_empty("QV_SHOTS_DIR");
  for (const Words& w : {Words{"ru", "Добро пожаловать в Quorvel", "Добавить сервер", "SSH-ключ", "Назад", "English"},
                         Words{"en", "Welcome to Quorvel", "Add server", "SSH key", "Back", ""}}) {
    SCOPED_TRACE(w.lang);
    ASSERT_TRUE(eventually([&] { return program->js(kHeading) == ok(w.heading); }, 20s));
    EXPECT_EQ(program->js(kScrollToTheEndScript), title_bar_stayed());
    ASSERT_EQ(program->js(click_script(w.add)), ok(true));
    ASSERT_TRUE(eventually([&] { return program->js(kStep) == ok("connect"); }, 10s));
    EXPECT_EQ(program->js(kContentPlace), content_at_top("connect"));
    if (!shots.empty()) {
      program->snapshot("main", fs::path(shots) / (std::string("connect-opens-at-its-top-") + w.lang + ".png"));
    }

    // The connect step is longer than this window too; another sign-in method keeps the place.
    EXPECT_EQ(program->js(kScrollToTheEndScript), title_bar_stayed());
    const json scrolled = program->js(kContentPlace);
    ASSERT_TRUE(scrolled["value"].is_object() && scrolled["value"]["scrollTop"] > 0) << scrolled.dump();
    ASSERT_EQ(program->js(click_script(w.key)), ok(true));
    ASSERT_TRUE(
        eventually([&] { return program->js("return !!document.querySelector('input[name=keyPath]');") == ok(true); }));
    EXPECT_EQ(program->js(kContentPlace), scrolled);

    // Back to the welcome step, also at its top.
    ASSERT_EQ(program->js(click_script(w.back)), ok(true));
    ASSERT_TRUE(eventually([&] { return program->js(kStep) == ok("welcome"); }, 10s));
    EXPECT_EQ(program->js(kContentPlace), content_at_top("welcome"));
    if (*w.then_click) {
      ASSERT_EQ(program->js(click_script(w.then_click)), ok(true));
    }
  }
}

// The tooltip the page shows now; null when none.
constexpr const char* kTooltip = "return document.querySelector('.vek-tooltip:popover-open')?.textContent ?? null;";

// Moves the real pointer to the middle of the title bar button labelled
// `label`, found from where a pointer event puts the page on the screen.
bool point_at_window_button(RunningProgram& program, const std::string& label) {
  const std::string kOrigin =
      "window.__qvOrigin = null; addEventListener('pointermove', (e) => { window.__qvOrigin = [e.screenX - e.clientX, "
      "e.screenY - e.clientY]; }, { once: true }); return true;";
  if (program.js(kOrigin) != ok(true)) return false;
  json origin;
  for (int i = 0; i < 50 && !origin.is_array(); ++i) {
    xdotool({"mousemove", "--sync", std::to_string(600 + i % 2), "400"});
    origin = program.js("return window.__qvOrigin;")["value"];
  }
  const json at = program.js(
      "const b = [...document.querySelectorAll('.vek-window-button')].find((x) => x.getAttribute('aria-label') === " +
      json(label).dump() +
      "); if (!b) return null; const r = b.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / "
      "2];")["value"];
  if (!origin.is_array() || !at.is_array()) return false;
  const int x = origin[0].get<int>() + static_cast<int>(at[0].get<double>());
  const int y = origin[1].get<int>() + static_cast<int>(at[1].get<double>());
  return xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)}).has_value();
}

// With the real pointer under a window manager: the maximise button is
// clicked, the pointer goes away, and the same button, now "restore", shows
// its tooltip when the pointer comes back; restoring works the same way.
TEST_F(MainPageE2E, TheTitleBarButtonsTooltipFollowsItsLabelAfterAClick) {
  struct Words {
    const char *lang, *heading, *maximize, *restore, *then_click;
  };
  auto wm = start_window_manager();
  ASSERT_TRUE(wm);
  auto program = start_program();
  ASSERT_TRUE(eventually([&] { return program->main_visible() == true; }, 10s)) << program->standard_error();
  const std::string shots = env_or_empty("QV_SHOTS_DIR");
  for (const Words& w : {Words{"ru", "Добро пожаловать в Quorvel", "Развернуть", "Восстановить", "English"},
                         Words{"en", "Welcome to Quorvel", "Maximize", "Restore", ""}}) {
    SCOPED_TRACE(w.lang);
    ASSERT_TRUE(eventually([&] { return program->js(kHeading) == ok(w.heading); }, 20s));
    struct Turn {
      const char *hover, *then;
    };
    for (const Turn& turn : {Turn{w.maximize, w.restore}, Turn{w.restore, w.maximize}}) {
      SCOPED_TRACE(turn.hover);
      ASSERT_TRUE(point_at_window_button(*program, turn.hover));
      EXPECT_TRUE(eventually([&] { return program->js(kTooltip) == ok(turn.hover); }, 5s)) << program->js(kTooltip);
      ASSERT_TRUE(xdotool({"click", "1"}));
      const std::string relabelled =
          "return !!document.querySelector('.vek-window-button[aria-label=" + json(turn.then).dump() + "]');";
      ASSERT_TRUE(eventually([&] { return program->js(relabelled) == ok(true); }, 10s));
      // away over the content, then back on the button where it is now
      ASSERT_TRUE(xdotool({"mousemove", "--sync", "500", "500"}));
      std::this_thread::sleep_for(300ms);
      ASSERT_TRUE(point_at_window_button(*program, turn.then));
      EXPECT_TRUE(eventually([&] { return program->js(kTooltip) == ok(turn.then); }, 5s)) << program->js(kTooltip);
      if (!shots.empty() && std::string(turn.then) == w.restore) {
        std::system(("import -window root " +
                     (fs::path(shots) / (std::string("tooltip-restore-") + w.lang + ".png")).string() +
                     " >/dev/null 2>&1")
                        .c_str());
      }
    }
    if (*w.then_click) {
      ASSERT_EQ(program->js(click_script(w.then_click)), ok(true));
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
      ASSERT_EQ(program->js(click_script(step.click)), ok(true));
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
