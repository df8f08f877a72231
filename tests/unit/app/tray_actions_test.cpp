// What a tray choice does, from the native menu and from the tray panel.
#include <gtest/gtest.h>

#include <memory>

#include "app/startup_watchdog.hpp"
#include "app/tray/actions.hpp"
#include "app/tray/commands.hpp"
#include "app/tray/menu.hpp"
#include "app/tray/tray_state.hpp"
#include "support/recording_app.hpp"

namespace qv::app {
namespace {

using test::RecordingApp;

// ENABLED stands where the open item's enabled flag goes; send() swaps in true or false before
// parsing. pin starts checked and deep sits inside a submenu, so the tests can check lookup below
// the top level.
const char* kSnapshot = R"({"version":1,"language":"en","product":"Quorvel","tooltip":"Quorvel",
  "items":[{"id":"open","kind":"action","label":"Open","enabled":ENABLED},
           {"id":"sep","kind":"separator"},
           {"id":"pin","kind":"check","label":"Pin","checked":true},
           {"id":"more","kind":"submenu","label":"More","items":[{"id":"deep","kind":"check","label":"Deep"}]},
           {"id":"settings","kind":"action","label":"Settings"},
           {"id":"check-updates","kind":"action","label":"Updates"},
           {"id":"quit","kind":"danger","label":"Quit"}],
  "confirmQuit":true,"closeToTray":true,"notice":{"text":"t","hint":"h"}})";

// SetUp puts a TrayState into the RecordingApp's store and keeps a raw pointer to it. The store
// owns the state; tests use the pointer to read and reset its dirty flag and stored snapshot.
class TrayActions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = std::make_shared<TrayState>();
    app.states().manage(state);
    this->state = state.get();
  }
  void send(bool open_enabled = true) {
    std::string text = kSnapshot;
    // 7 is the length of the ENABLED marker, which the template holds exactly once.
    text.replace(text.find("ENABLED"), 7, open_enabled ? "true" : "false");
    auto value = Json::parse(text);
    // The reader gets the canonical text of the value, while apply_tray_menu gets both the parsed
    // snapshot and the raw value.
    auto snapshot = parse_tray_snapshot(canonical_json(value));
    ASSERT_TRUE(snapshot) << snapshot.error();
    ASSERT_TRUE(apply_tray_menu(app.states(), *snapshot, value));
  }
  // A fresh registry holding only the tray commands is built for each call.
  Answer select(const Json& args) {
    CommandRegistry registry;
    register_tray_commands(registry);
    // The fixture owns the app and its state store, so both are wrapped in shared_ptrs with no-op
    // deleters; the Call must not free them.
    auto host = std::shared_ptr<RecordingApp>(&app, [](RecordingApp*) {});
    return registry.invoke(Call("tray_select", "tray-panel", args,
                                std::shared_ptr<ManagedState>(&app.states(), [](ManagedState*) {}), host));
  }
  // Flattens events to "event>target payload" strings, leaving the target out when an event had
  // none, so a whole sequence compares in one EXPECT_EQ.
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : app.events())
      out.push_back(e.event + (e.target ? ">" + *e.target : "") + " " + e.payload.dump());
    return out;
  }
  RecordingApp app;
  TrayState* state = nullptr;
};

using Strings = std::vector<std::string>;

// Before any snapshot, and then with open disabled, none of these produce a request, event or
// exit. This covers open, the separator, the submenu, an unknown id and an empty id, with the last
// argument either true or false.
TEST_F(TrayActions, NothingHappensWithoutASnapshotOrForUnusableItems) {
  tray_activate_item(app, "open", std::nullopt, true);
  send(false);
  for (const char* id : {"open", "sep", "more", "nope", ""}) {
    tray_activate_item(app, id, std::nullopt, true);
    tray_activate_item(app, id, std::nullopt, false);
  }
  // Menu ids without the vek-tray: prefix are ignored, including the id the status entry uses.
  on_tray_menu_event(app, "settings");  // without the prefix
  on_tray_menu_event(app, "vek-tray-status");
  EXPECT_TRUE(app.requests().empty());
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(app.exits().empty());
}

TEST_F(TrayActions, FixedItemsBringWindowsForwardAndTellMain) {
  send();
  // The flag is set first so that its clearing by the settings choice is visible.
  set_start_hidden(true);
  tray_activate_item(app, "settings", std::nullopt, true);
  EXPECT_FALSE(start_hidden());
  tray_activate_item(app, "check-updates", std::nullopt, false);
  // Each fixed choice raises main with three requests in the order unminimize, show, focus, then
  // emits its own event aimed at main with a null payload.
  EXPECT_EQ(app.requests(),
            (Strings{"unminimize main", "show main", "focus main", "unminimize main", "show main", "focus main"}));
  EXPECT_EQ(event_names(), (Strings{"vek-tray-settings>main null", "vek-tray-check-updates>main null"}));

  // With a server window open, "open" and a confirmed quit bring it forward
  // instead; the server windows never take "settings".
  app.set_page("server-example-org-22", "http://127.0.0.1:4000/");
  on_tray_menu_event(app, "vek-tray:open");
  on_tray_menu_event(app, "vek-tray:quit");
  auto requests = app.requests();
  // The first six requests belong to the earlier choices, so the slice from index 6 holds only
  // what open and quit asked for. Both raised the server window rather than main.
  EXPECT_EQ(Strings(requests.begin() + 6, requests.end()),
            (Strings{"unminimize server-example-org-22", "show server-example-org-22", "focus server-example-org-22",
                     "unminimize server-example-org-22", "show server-example-org-22", "focus server-example-org-22"}));
  // With confirmQuit true, quit from the native menu only tells main and records no exit.
  EXPECT_EQ(event_names().back(), "vek-tray-quit>main null");
  EXPECT_TRUE(app.exits().empty());

  // The panel's quit ends at once, whatever confirmQuit says.
  EXPECT_EQ(select({{"id", "quit"}}), Json(nullptr));
  // Exits are recorded as optional codes; the panel's quit records a single exit with code 0.
  EXPECT_EQ(app.exits(), (std::vector<std::optional<int>>{0}));
}

// tray_select on a check emits the requested state and marks the menu dirty; a null checked is
// reported as false, as the second expected event shows.
TEST_F(TrayActions, CheckItemsReportTheStateAskedForAndMarkTheMenuDirty) {
  send();
  EXPECT_EQ(select({{"id", "pin"}, {"checked", true}}), Json(nullptr));
  EXPECT_TRUE(state->dirty);
  // The flag is reset between the two selects, so the next assertion proves that the null case
  // also marks the menu dirty.
  state->dirty = false;
  EXPECT_EQ(select({{"id", "pin"}, {"checked", nullptr}}), Json(nullptr));
  EXPECT_TRUE(state->dirty);
  on_tray_menu_event(app, "vek-tray:deep");  // a submenu child is found
  on_tray_menu_event(app, "vek-tray:settings");
  EXPECT_EQ(event_names(),
            (Strings{R"(vek-tray-action>main {"id":"pin","checked":true})",
                     R"(vek-tray-action>main {"id":"pin","checked":false})",
                     R"(vek-tray-action>main {"id":"deep","checked":true})", "vek-tray-settings>main null"}));
  // The stored snapshot keeps the page's state.
  EXPECT_TRUE(state->snapshot->items[2].checked);

  // Argument errors come back as plain strings in the registry's wording for a missing key and for
  // a wrong type; a text checked value fails too.
  EXPECT_EQ(select(Json::object()).error(), Json("command tray_select missing required key id"));
  EXPECT_EQ(select({{"id", 5}}).error(),
            Json("invalid args `id` for command `tray_select`: invalid type: integer `5`, expected a string"));
  EXPECT_FALSE(select({{"id", "pin"}, {"checked", "yes"}}));
}

TEST_F(TrayActions, SecondLaunchPrefersAServerWindow) {
  // With no server window open, a second launch raises main, even though its arguments include
  // --minimized.
  single_instance_callback(app, {"--minimized"}, "/");
  EXPECT_EQ(app.requests(), (Strings{"unminimize main", "show main", "focus main"}));
  app.set_page("server-a-22", "http://127.0.0.1:4000/");
  app.set_page("server-b-22", "http://127.0.0.1:4001/");
  single_instance_callback(app, {}, "/");
  auto requests = app.requests();
  // Three requests come from the first launch and three from the second. Which of the two server
  // windows is raised is not pinned, only that it is a server window.
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_TRUE(requests[3].starts_with("unminimize server-")) << requests[3];
}

}  // namespace
}  // namespace qv::app
