// The program's plug-ins as the shell runs them, with windows the program
// itself never opens: which window reaches the notification history plug-in,
// what its own caller guard makes of the calling page, and its
// exit_after_flush through the exit handling. One application per process:
// the plug-ins hold the session-bus name and the history lock.
#include <gtest/gtest.h>

#include "integration/shell/gui_support.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Page answers come back with the page's own key order; compare as sets.
nlohmann::json plain(const Json& j) { return nlohmann::json::parse(j.dump()); }
#define EXPECT_JSON(a, b) EXPECT_EQ(plain(a), plain(b))

Json refused(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }
std::string acl_refusal(const std::string& cmd) { return "Command " + cmd + " not allowed by ACL"; }

const std::string kLoad = "plugin:vds-notifications|load";
const std::string kExitAfterFlush = "plugin:vds-notifications|exit_after_flush";

class PluginWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    app::RunOptions o;
    o.args = {"quorvel"};
    o.watchdog_delay = 600s;
    o.assets = pages({{"/index.html", {"text/html", "<!doctype html><html><body>main</body></html>"}}});
    // Test-only grants, so that the plug-in's own guard gets to decide: a
    // window the program never opens, and a command granted to no window.
    o.extra_grants = [](context::PermissionTable& t) {
      t.grant(kLoad, context::Grant{std::nullopt, {"granted-elsewhere"}});
      t.grant(kExitAfterFlush, context::Grant{std::nullopt, {"main"}});
    };
    auto built = app::build_application(std::move(o));
    ASSERT_TRUE(built) << built.error();
    application = new app::Application(std::move(*built));
    ASSERT_TRUE(app().start());
    ASSERT_TRUE(wait_for_page(app(), "main"));
  }
  static void TearDownTestSuite() {
    delete application;
    application = nullptr;
  }
  static shell::App& app() { return application->app(); }
  static void open(const std::string& label, const std::string& url) {
    shell::WindowOptions o;
    o.label = label;
    o.url = url;
    o.visible = false;
    ASSERT_TRUE(app().create_window(o));
    ASSERT_TRUE(wait_for_page(app(), label));
  }
  static app::Application* application;
};

app::Application* PluginWindows::application = nullptr;

TEST_F(PluginWindows, HistoryCommandsReachThePluginFromMainOnly) {
  EXPECT_EQ(page_invoke(app(), "main", kLoad, "{}")["ok"], true);
  open("tray-panel", "quorvel://localhost/index.html");
  open("server-127-0-0-1-22", "quorvel://localhost/index.html");
  for (const char* label : {"tray-panel", "server-127-0-0-1-22"}) {
    for (const auto& [cmd, args] : std::vector<std::pair<std::string, std::string>>{
             {kLoad, "{}"},
             {"plugin:vds-notifications|save", "{revision: 0, document: {version: 1, dnd: false, history: []}}"},
             {"plugin:vds-notifications|deliver", "{id: 'x'}"},
             {"plugin:vds-notifications|notification_cards_snapshot", "{}"},
             {"plugin:autostart|enable", "{}"}})
      EXPECT_JSON(page_invoke(app(), label, cmd, args), refused(acl_refusal(cmd))) << label << " " << cmd;
  }
}

TEST_F(PluginWindows, PluginGuardChecksTheCallingWindowsLabelAndPage) {
  // Past the permission table, a window other than "main" is still refused by
  // the plug-in itself.
  open("granted-elsewhere", "quorvel://localhost/index.html");
  EXPECT_JSON(page_invoke(app(), "granted-elsewhere", kLoad, "{}"), refused("unauthorized"));
  // The guard reads the page's address from the shell: main passes.
  auto loaded = page_invoke(app(), "main", kLoad, "{}");
  EXPECT_EQ(loaded["ok"], true) << loaded.dump();
  EXPECT_EQ(loaded["value"]["revision"], 0);
}

TEST_F(PluginWindows, ExitAfterFlushGoesThroughTheExitHandling) {
  ASSERT_TRUE(run_js(app(), "main", R"(
    window.flushes = 0;
    await window.__QUORVEL__.event.listen('quorvel-notifications-flush', () => { window.flushes++; });
    return true;)"));
  ASSERT_EQ(page_invoke(app(), "main", "notifications_exit_arm", "{}")["ok"], true);
  EXPECT_JSON(page_invoke(app(), "main", kExitAfterFlush, "{}"), (Json{{"ok", true}, {"value", nullptr}}));
  // The armed gate holds the end and asks the page to save first.
  EXPECT_TRUE(pump_until([&] { return run_js(app(), "main", "return window.flushes;") == Json(1); }, 10s));
  EXPECT_FALSE(app().exit_code());
  ASSERT_EQ(page_invoke(app(), "main", "notifications_exit_ready", "{}")["ok"], true);
  EXPECT_TRUE(pump_until([&] { return app().exit_code().has_value(); }, 5s));
  EXPECT_EQ(app().exit_code(), 0);
}

}  // namespace
}  // namespace qv::test
