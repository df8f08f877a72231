// The program's life around its pages: the start-up watchdog, the exit
// handshake and what a page keeps from one run to the next.
#include <gtest/gtest.h>

#include <functional>

#include "app/startup_watchdog.hpp"
#include "integration/shell/gui_support.hpp"
#include "integration/shell/http_server.hpp"
#include "state/dirs.hpp"
#include "support/files.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

const char* kLine = "интерфейс не показал окно за";

app::RunOptions options(std::chrono::milliseconds watchdog) {
  app::RunOptions o;
  o.args = {"quorvel"};
  o.plugins = false;
  o.watchdog_delay = watchdog;
  // A page that never shows its window.
  o.assets = pages({{"/index.html", {"text/html", "<!doctype html><html><body>quiet</body></html>"}}});
  return o;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Session {
  // `at_start` runs right after the set-up hook, before the page has loaded.
  explicit Session(std::chrono::milliseconds watchdog = 600s,
                   const std::function<void(shell::App&)>& at_start = nullptr) {
    app::set_start_hidden(false);
    auto built = app::build_application(options(watchdog));
    if (!built) ADD_FAILURE() << built.error();
    application.emplace(std::move(*built));
    auto started = app().start();
    if (!started) ADD_FAILURE() << started.error();
    if (at_start) at_start(app());
    if (!wait_for_page(app(), "main")) ADD_FAILURE() << "main page did not load";
  }
  shell::App& app() { return application->app(); }
  std::optional<app::Application> application;
};

TEST(StartupWatchdog, ShowsMainOnceWhenThePageDoesNot) {
  StderrCapture err;
  Session run(300ms);
  EXPECT_TRUE(pump_until([&] { return run.app().window_visible("main") == true; }, 10s));
  pump_for(300ms);
  EXPECT_EQ(count(err.text(), kLine), 1u) << err.text();
  EXPECT_EQ(count(err.text(), "интерфейс не показал окно за 0s: показываем сами\n"), 1u);
}

TEST(StartupWatchdog, StaysQuietAfterAppStartHiddenOrWithAServerWindow) {
  // Long enough that the call below lands before the watchdog even on a
  // loaded two-core machine, where loading the page alone took several seconds.
  constexpr auto kQuietDelay = 12s;
  {
    StderrCapture err;
    Session run(kQuietDelay);
    EXPECT_EQ(page_invoke(run.app(), "main", "app_start_hidden", "{}")["ok"], true);
    pump_for(kQuietDelay + 1s);
    EXPECT_EQ(run.app().window_visible("main"), false);
    EXPECT_EQ(count(err.text(), kLine), 0u) << err.text();
  }
  {
    StderrCapture err;
    HttpServer agent("<!doctype html><html><body>agent</body></html>");
    Session run(kQuietDelay);
    shell::WindowOptions o;
    o.label = "server-127-0-0-1-22";
    o.url = "http://127.0.0.1:" + std::to_string(agent.port()) + "/";
    o.visible = false;
    ASSERT_TRUE(run.app().create_window(o));
    pump_for(kQuietDelay + 1s);
    EXPECT_EQ(run.app().window_visible("main"), false);
    EXPECT_EQ(count(err.text(), kLine), 0u) << err.text();
  }
}

TEST(StartupWatchdog, LeavesMainHiddenOnceItWasShown) {
  // Shown, then hidden into the tray by the user, all well before the delay.
  StderrCapture err;
  Session run(2s, [](shell::App& app) {
    app.window_show("main");
    app.window_hide("main");
  });
  pump_for(3s);
  EXPECT_EQ(run.app().window_visible("main"), false);
  EXPECT_EQ(count(err.text(), kLine), 0u) << err.text();
}

TEST(StartupWatchdogSlow, RealDelayIsFiveSeconds) {
  StderrCapture err;
  auto started = std::chrono::steady_clock::now();
  Session run(app::kStartupWatchdogDelay);
  ASSERT_TRUE(pump_until([&] { return run.app().window_visible("main") == true; }, 15s));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(count(err.text(), "интерфейс не показал окно за 5s: показываем сами\n"), 1u) << err.text();
}

TEST(ExitGate, ArmedGateHoldsTheEndUntilTheMainPageIsReady) {
  Session run;
  ASSERT_TRUE(run_js(run.app(), "main", R"(
    window.flushes = 0;
    await window.__QUORVEL__.event.listen('quorvel-notifications-flush', () => { window.flushes++; });
    await window.__QUORVEL__.invoke('notifications_exit_arm');
    return 1;)"));
  run.app().request_exit(0);
  run.app().request_exit(0);
  pump_for(500ms);
  EXPECT_FALSE(run.app().exit_code());
  EXPECT_EQ(run_js(run.app(), "main", "return window.flushes;").value(), 2);

  EXPECT_EQ(page_invoke(run.app(), "main", "notifications_exit_ready", "{}")["ok"], true);
  EXPECT_TRUE(pump_until([&] { return run.app().exit_code().has_value(); }, 5s));
  EXPECT_EQ(run.app().exit_code(), 0);
}

TEST(ExitGate, OpenGateAndEndsWithoutACodePassAtOnce) {
  {
    Session run;
    run.app().request_exit(0);
    EXPECT_TRUE(pump_until([&] { return run.app().exit_code().has_value(); }, 5s));
    EXPECT_EQ(run.app().exit_code(), 0);
  }
  {
    Session run;
    EXPECT_EQ(page_invoke(run.app(), "main", "notifications_exit_arm", "{}")["ok"], true);
    run.app().request_exit(std::nullopt);  // the last window closed
    EXPECT_TRUE(pump_until([&] { return run.app().exit_code().has_value(); }, 5s));
  }
  {
    Session run;
    EXPECT_EQ(page_invoke(run.app(), "main", "notifications_exit_arm", "{}")["ok"], true);
    run.app().window_close("main");  // the last window goes: an end without a code
    EXPECT_TRUE(pump_until([&] { return run.app().exit_code().has_value(); }, 5s));
    EXPECT_EQ(run.app().exit_code(), 0);
  }
}

TEST(AppearanceConversion, RunsOnceAtStart) {
  // A conversion that cannot keep the old bytes leaves the file as it is, so a
  // second run of it would fail again and say so a second time.
  auto dir = app_config_dir();
  ASSERT_TRUE(dir);
  const std::string previous = R"({"brand":"forest","theme":"system"})";
  write_file(*dir / "appearance.json", previous);
  std::filesystem::create_directories(*dir / "appearance-previous.json" / "kept");
  {
    StderrCapture err;
    Session run;
    pump_for(200ms);
    EXPECT_EQ(count(err.text(), "выбор прежней версии не перенесён: "), 1u) << err.text();
    EXPECT_EQ(slurp(*dir / "appearance.json"), previous);
  }
  std::filesystem::remove_all(*dir);
}

TEST(WindowTheme, FollowsWhatThePageSets) {
  Session run;
  struct Case {
    const char* args;
    const char* theme;
  };
  // dark twice: an unchanged theme stays; null is the system's, light here
  for (const Case& c :
       {Case{R"({"value":"dark"})", "dark"}, Case{R"({"value":"dark"})", "dark"}, Case{R"({"value":"light"})", "light"},
        Case{R"({"value":"dark"})", "dark"}, Case{R"({"value":null})", "light"}}) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(page_invoke(run.app(), "main", "plugin:window|set_theme", c.args)["ok"], true);
    pump_for(50ms);
    EXPECT_EQ(page_invoke(run.app(), "main", "plugin:window|theme", "{}")["value"], Json(c.theme));
  }
  EXPECT_EQ(page_invoke(run.app(), "main", "plugin:window|set_theme", R"({"value":"sepia"})")["ok"], false);
}

TEST(LocalStorage, WrittenInOneRunIsReadInTheNext) {
  {
    Session run;
    ASSERT_TRUE(run_js(run.app(), "main", "localStorage.setItem('qvr.test', 'kept'); return 1;"));
  }
  Session run;
  EXPECT_EQ(run_js(run.app(), "main", "return localStorage.getItem('qvr.test');").value(), "kept");
}

}  // namespace
}  // namespace qv::test
