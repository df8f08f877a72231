// The tray in the real program: the menu the main page sets is what a tray
// host reads over D-Bus, clicks come back to the page as events, closing
// windows hides them into the tray or ends the program, and the menu of the
// last run comes back at the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "integration/app/running_program.hpp"
#include "support/files.hpp"
#include "support/notification_service.hpp"
#include "support/process.hpp"
#include "support/tray_host.hpp"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The main page's snapshot, as a script expression; `extra` goes into the object.
std::string snapshot_js(const std::string& extra = "") {
  return "{version: 1, language: 'ru', product: 'Quorvel', statusLine: 'Сервер открыт', tooltip: 'Quorvel: 2 сервера',"
         " items: ["
         "{id: 'open', kind: 'action', label: 'Открыть Quorvel', icon: 'app'},"
         "{id: 'sep', kind: 'separator'},"
         "{id: 'pin', kind: 'check', label: 'a_b', checked: false},"
         "{id: 'more', kind: 'submenu', label: 'A & B', items: [{id: 'deep', kind: 'action', label: 'Глубже'}]},"
         "{id: 'settings', kind: 'action', label: 'Настройки'},"
         "{id: 'check-updates', kind: 'action', label: 'Обновления', enabled: false},"
         "{id: 'quit', kind: 'danger', label: 'Выйти'}],"
         " confirmQuit: true, closeToTray: true, quitConfirm: {title: 'Выйти?'},"
         " notice: {text: 'Quorvel остался в трее', hint: 'Откройте его из значка'}" +
         extra + "}";
}

// Records the tray events main receives in window.got.
const char* kListen = R"(window.got = [];
  for (const name of ['vek-tray-settings', 'vek-tray-check-updates', 'vek-tray-quit', 'vek-tray-action'])
    await window.__QUORVEL__.event.listen(name, (e) => window.got.push([name, e.payload]));
  return true;)";

// The label of every entry, with its dbusmenu id, by label.
int id_of(const json& menu, const std::string& label) {
  return menu_entry_id(menu, [&](const std::string& l) { return l == label; });
}

class TrayE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dirs.emplace(current_test_dirs());
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("LANGUAGE");
  }
  std::unique_ptr<RunningProgram> start_program() {
    // the page does nothing of its own: these tests send the tray's snapshots themselves
    auto p = std::make_unique<RunningProgram>(*dirs, true, std::vector<std::string>{}, true);
    EXPECT_TRUE(p->wait_for_main_page()) << p->standard_error();
    return p;
  }
  fs::path config() const { return dirs->config() / "com.tolvanu.quorvel"; }
  std::optional<UserDirs> dirs;
};

TEST_F(TrayE2E, MenuReachesTheTrayHostAndClicksComeBackAsEvents) {
  TestTrayHost host;
  ASSERT_TRUE(host.ready());
  auto program = start_program();
  ASSERT_TRUE(eventually([&] { return !host.item().is_null(); }, 10s)) << program->standard_error();
  ASSERT_EQ(program->js(kListen), ok(true));

  ASSERT_EQ(program->invoke("tray_set_menu", "{menu: " + snapshot_js() + "}"), ok(nullptr));
  json menu;
  ASSERT_TRUE(eventually([&] { return (menu = host.menu()).is_array() && menu.size() == 8; }, 10s)) << menu.dump();
  EXPECT_EQ(menu[0].value("label", ""), "Сервер открыт");
  EXPECT_EQ(menu[0]["enabled"], false);
  EXPECT_EQ(menu[1].value("label", ""), "Открыть Quorvel");
  EXPECT_EQ(menu[2].value("type", ""), "separator");
  // dbusmenu marks access keys with "_", so a literal one travels doubled and
  // the host shows "a_b"; "&" has no meaning there and travels as written.
  EXPECT_EQ(menu[3].value("label", ""), "a__b");
  EXPECT_EQ(menu[3].value("toggle-type", ""), "checkmark");
  EXPECT_EQ(menu[3].value("toggle-state", -1), 0);
  EXPECT_EQ(menu[4].value("label", ""), "A & B");
  EXPECT_EQ(menu[4].value("children-display", ""), "submenu");
  EXPECT_EQ(id_of(menu[4]["children"], "Глубже") != 0, true) << menu[4].dump();
  EXPECT_EQ(menu[6]["enabled"], false);
  EXPECT_EQ(host.item_property("Title"), "Quorvel: 2 сервера");

  // Stored compact, with the keys of every object in order, extra keys kept.
  const fs::path file = config() / "tray-menu.json";
  std::string stored = slurp(file);
  EXPECT_EQ(stored, nlohmann::json::parse(stored).dump()) << stored;
  EXPECT_NE(stored.find("\"quitConfirm\":{\"title\":\"Выйти?\"}"), std::string::npos);

  ASSERT_TRUE(host.click(id_of(menu, "Настройки")));
  ASSERT_TRUE(host.click(id_of(menu, "a__b")));
  ASSERT_TRUE(host.click(id_of(menu, "Обновления")));     // disabled: nothing
  ASSERT_TRUE(host.click(id_of(menu, "Сервер открыт")));  // the status line: nothing
  ASSERT_TRUE(host.click(id_of(menu, "Глубже")));
  const json expected = json::array({json::array({"vek-tray-settings", nullptr}),
                                     json::array({"vek-tray-action", {{"id", "pin"}, {"checked", true}}}),
                                     json::array({"vek-tray-action", {{"id", "deep"}, {"checked", nullptr}}})});
  EXPECT_TRUE(eventually([&] { return program->js("return window.got;") == ok(expected); }, 10s))
      << program->js("return window.got;").dump();
  // The clicked check entry keeps showing the stored state.
  EXPECT_EQ(host.menu()[3].value("toggle-state", -1), 0);

  // Quitting from the tray asks the page first when the snapshot says so.
  ASSERT_TRUE(host.click(id_of(menu, "Выйти")));
  EXPECT_TRUE(eventually([&] { return program->js("return window.got.length;") == ok(4); }, 10s));
  EXPECT_EQ(program->js("return window.got[3];"), ok(json::array({"vek-tray-quit", nullptr})));
  EXPECT_EQ(program->wait_for_exit(300ms), -1);

  // The same snapshot again, even reordered, writes nothing; a refused one changes nothing.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  EXPECT_EQ(
      program->invoke("tray_set_menu", "{menu: Object.fromEntries(Object.entries(" + snapshot_js() + ").reverse())}"),
      ok(nullptr));
  EXPECT_EQ(program->invoke("tray_set_menu", "{menu: {...(" + snapshot_js() + "), items: []}}"),
            refused("в меню нет пунктов"));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(slurp(file), stored);
  EXPECT_EQ(program->invoke("tray_set_menu", "{}"), refused("command tray_set_menu missing required key menu"));

  // A change outside the entries is stored but rebuilds nothing: the host
  // sees the very same entries (a rebuild gives them new ids).
  json unchanged = host.menu();
  EXPECT_EQ(program->invoke("tray_set_menu", "{menu: " + snapshot_js(", closeToTray: false") + "}"), ok(nullptr));
  EXPECT_NE(slurp(file).find("\"closeToTray\":false"), std::string::npos);
  EXPECT_EQ(host.menu(), unchanged);

  // The page's answer to the click: the mark and the tooltip follow it.
  EXPECT_EQ(program->invoke("tray_set_menu", "{menu: (() => { const s = " + snapshot_js() +
                                                 "; s.items[2].checked = true; s.tooltip = 'Quorvel'; return s; })()}"),
            ok(nullptr));
  EXPECT_TRUE(eventually([&] { return host.menu()[3].value("toggle-state", -1) == 1; }, 10s));
  EXPECT_EQ(host.item_property("Title"), "Quorvel");
  EXPECT_NE(slurp(file), stored);
  EXPECT_EQ(program->standard_error().find("трей:"), std::string::npos) << program->standard_error();

  // A file that cannot be written costs one line; the menu is shown all the same.
  fs::remove(file);
  fs::create_directories(file / "in-the-way");
  EXPECT_EQ(program->invoke("tray_set_menu", "{menu: " + snapshot_js(", tooltip: 'Без файла'") + "}"), ok(nullptr));
  EXPECT_EQ(host.item_property("Title"), "Без файла");
  EXPECT_NE(program->standard_error().find("трей: снимок меню не сохранён: "), std::string::npos)
      << program->standard_error();
}

TEST_F(TrayE2E, MenuOfTheLastRunComesBackInTheSameLanguageOnly) {
  TestTrayHost host;
  ASSERT_TRUE(host.ready());
  {
    auto program = start_program();
    ASSERT_EQ(program->invoke("tray_set_menu", "{menu: " + snapshot_js() + "}"), ok(nullptr));
    program->stop();
  }
  struct Case {
    const char* what;
    const char* language;    // LANGUAGE of the environment; null: unset (LANG is C here)
    std::string appearance;  // "" leaves appearance.json out
    bool restored;
  };
  const Case cases[] = {
      {"Russian system locale", "ru_RU:en", "", true},
      {"C locale", nullptr, "", false},
      {"Russian chosen", nullptr, R"({"version":1,"language":"ru"})", true},
      {"English chosen", "ru_RU", R"({"version":1,"language":"en"})", false},
  };
  for (const auto& c : cases) {
    if (c.language) ::setenv("LANGUAGE", c.language, 1);
    else ::unsetenv("LANGUAGE");
    if (c.appearance.empty()) fs::remove(config() / "appearance.json");
    else std::ofstream(config() / "appearance.json") << c.appearance;
    // The host remembers every item; the newest is this run's.
    auto before = host.item();
    auto program = std::make_unique<RunningProgram>(*dirs, false, std::vector<std::string>{}, true);
    ASSERT_TRUE(eventually([&] { return host.item() != before && !host.item().is_null(); }, 15s)) << c.what;
    json menu;
    bool restored = eventually([&] { return (menu = host.menu()).is_array() && menu.size() == 8; }, 3s);
    EXPECT_EQ(restored, c.restored) << c.what << ": " << menu.dump();
    program->stop();
  }
  ::unsetenv("LANGUAGE");

  // An oversized or foreign file is skipped: the program starts all the same.
  fs::remove(config() / "appearance.json");
  std::string big = slurp(config() / "tray-menu.json");
  big.insert(big.size() - 1, ",\"pad\":\"" + std::string(65536, 'x') + "\"");
  std::ofstream(config() / "tray-menu.json") << big;
  auto program = start_program();
  EXPECT_EQ(program->invoke("tray_launch"), ok({{"minimized", false}, {"trayAvailable", true}}));
}

TEST_F(TrayE2E, CloseHidesIntoTheTrayWithTheNoticeOnceEver) {
  TestNotificationService service;
  ASSERT_TRUE(service.ready());
  auto program = start_program();
  ASSERT_EQ(program->invoke("tray_set_menu", "{menu: " + snapshot_js() + "}"), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return program->main_visible() == true; }, 10s));

  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(program->invoke("plugin:window|close"), ok(nullptr));
    EXPECT_TRUE(eventually([&] { return program->main_visible() == false; }, 10s)) << round;
    EXPECT_TRUE(fs::exists(config() / "tray-notice-shown"));
    // Brought back as a second launch would, then closed once more.
    UserDirs second_dirs(dirs->root / ("second" + std::to_string(round)));
    RunningProgram second(second_dirs, false);
    EXPECT_EQ(second.wait_for_exit(30s), 0);
    EXPECT_TRUE(eventually([&] { return program->main_visible() == true; }, 10s));
  }
  auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1u) << calls.dump();
  EXPECT_EQ(calls[0]["summary"], "Quorvel остался в трее");
  EXPECT_EQ(calls[0]["body"], "");

  // Later runs remember that the notice was shown.
  program->stop();
  program = start_program();
  ASSERT_EQ(program->invoke("tray_set_menu", "{menu: " + snapshot_js() + "}"), ok(nullptr));
  ASSERT_EQ(program->invoke("plugin:window|close"), ok(nullptr));
  EXPECT_TRUE(eventually([&] { return program->main_visible() == false; }, 10s));
  EXPECT_EQ(program->wait_for_exit(500ms), -1);
  EXPECT_EQ(service.calls().size(), 1u);
}

TEST_F(TrayE2E, CloseEndsOrAsksWhenNotHidingIntoTheTray) {
  // Before any snapshot: the end, through the exit gate (the answer may not
  // make it out before the program ends).
  {
    auto program = start_program();
    program->invoke("plugin:window|close");
    EXPECT_EQ(program->wait_for_exit(20s), 0) << program->standard_error();
  }
  // No tray on this desktop, quitting confirmed by the page: main stays and is asked.
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  {
    auto program = start_program();
    ASSERT_EQ(program->js(kListen), ok(true));
    ASSERT_EQ(program->invoke("tray_set_menu", "{menu: " + snapshot_js() + "}"), ok(nullptr));
    ASSERT_EQ(program->invoke("plugin:window|close"), ok(nullptr));
    EXPECT_TRUE(eventually(
        [&] {
          return program->js("return window.got;") == ok(json::array({json::array({"vek-tray-quit", nullptr})}));
        },
        10s));
    EXPECT_EQ(program->wait_for_exit(300ms), -1);
    EXPECT_NE(program->main_window(), nullptr);
    // The page agreed.
    program->invoke("tray_quit");
    EXPECT_EQ(program->wait_for_exit(20s), 0);
  }
  // Neither hiding nor asking: the end.
  {
    auto program = start_program();
    ASSERT_EQ(program->invoke("tray_set_menu", "{menu: " + snapshot_js(", confirmQuit: false") + "}"), ok(nullptr));
    program->invoke("plugin:window|close");
    EXPECT_EQ(program->wait_for_exit(20s), 0);
  }
  ::unsetenv("XDG_CURRENT_DESKTOP");
}

TEST_F(TrayE2E, WithoutTheIndicatorLibraryThereIsNoTray) {
  // Empty files of the library's names first on the library path: dlopen fails
  // as if neither were installed.
  const fs::path hidden = dirs->root / "no-indicator";
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) write_file(hidden / name, "");
  const std::string before = env_or_empty("LD_LIBRARY_PATH");
  ::setenv("LD_LIBRARY_PATH", (hidden.string() + (before.empty() ? "" : ":" + before)).c_str(), 1);
  // Started from the login entry, the real page does not stay hidden in a tray that is not there.
  RunningProgram program(*dirs, true, {"--minimized"});
  if (before.empty()) ::unsetenv("LD_LIBRARY_PATH");
  else ::setenv("LD_LIBRARY_PATH", before.c_str(), 1);
  ASSERT_TRUE(program.wait_for_main_page()) << program.standard_error();
  EXPECT_TRUE(eventually([&] { return program.main_visible() == true; }, 20s)) << program.standard_error();
  EXPECT_EQ(program.invoke("tray_launch"), ok({{"minimized", true}, {"trayAvailable", false}}));
  EXPECT_NE(program.standard_error().find("трей: библиотека значка в трее не загружена: "), std::string::npos)
      << program.standard_error();
  // The page's menu says close into the tray; without one, closing ends the program.
  ASSERT_TRUE(eventually([&] { return dirs->menu_closes_to_tray(); }, 10s));
  program.invoke("plugin:window|close");
  EXPECT_EQ(program.wait_for_exit(20s), 0) << program.standard_error();
}

TEST_F(TrayE2E, ARuntimeDirectoryThatCannotHoldTheIconPictureDoesNotStopTheStart) {
  // XDG_RUNTIME_DIR names a regular file: the picture goes to the cache directory.
  fs::remove_all(dirs->root / "runtime");
  write_file(dirs->root / "runtime", "");
  {
    TestTrayHost host;
    ASSERT_TRUE(host.ready());
    auto program = start_program();
    ASSERT_TRUE(eventually([&] { return !host.item().is_null(); }, 10s)) << program->standard_error();
    const fs::path pictures = dirs->root / "cache" / "com.tolvanu.quorvel" / "tray-icon";
    EXPECT_EQ(host.item_property("IconThemePath"), pictures.string());
    EXPECT_EQ(host.item_property("IconName"), "quorvel-tray");
    EXPECT_TRUE(slurp(pictures / "quorvel-tray.png").starts_with("\x89PNG"));
    EXPECT_EQ(fs::status(pictures).permissions(), fs::perms::owner_all);
    EXPECT_EQ(program->invoke("tray_launch"), ok({{"minimized", false}, {"trayAvailable", true}}));
  }
  // Nowhere to put it: the program runs without a tray.
  fs::remove_all(dirs->root / "cache");
  write_file(dirs->root / "cache", "");
  auto program = start_program();
  EXPECT_EQ(program->invoke("tray_launch"), ok({{"minimized", false}, {"trayAvailable", false}}));
  EXPECT_NE(program->standard_error().find("трей: картинка значка не записана: "), std::string::npos)
      << program->standard_error();
}

TEST_F(TrayE2E, OpenFromTheTrayUnminimisesAndFocusesMain) {
  // Focus and minimising need a window manager.
  auto wm = start_window_manager();
  ASSERT_TRUE(wm);
  TestTrayHost host;
  ASSERT_TRUE(host.ready());
  auto program = start_program();
  ASSERT_EQ(program->invoke("tray_set_menu", "{menu: " + snapshot_js() + "}"), ok(nullptr));
  json menu;
  ASSERT_TRUE(eventually([&] { return (menu = host.menu()).is_array() && menu.size() == 8; }, 10s));
  ASSERT_TRUE(eventually([&] { return program->main_window().value("visible", false); }, 10s));

  ASSERT_EQ(program->invoke("plugin:window|minimize"), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return program->main_window().value("iconified", false); }, 10s))
      << program->main_window().dump();
  ASSERT_TRUE(host.click(id_of(menu, "Открыть Quorvel")));
  EXPECT_TRUE(eventually([&] { return program->main_in_front(); }, 10s)) << program->main_window().dump();

  // Hidden into the tray, then settings from the tray: main comes back with the event.
  ASSERT_EQ(program->js(kListen), ok(true));
  ASSERT_EQ(program->invoke("plugin:window|close"), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return program->main_window().value("visible", true) == false; }, 10s));
  ASSERT_TRUE(host.click(id_of(menu, "Настройки")));
  EXPECT_TRUE(eventually([&] { return program->main_window().value("active", false); }, 10s))
      << program->main_window().dump();
  EXPECT_TRUE(eventually(
      [&] {
        return program->js("return window.got;") == ok(json::array({json::array({"vek-tray-settings", nullptr})}));
      },
      10s));
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// What stops the start and what does not: unreadable stores stop it with
// status 1; damaged stores are set aside.
class StartE2E : public TrayE2E {};

TEST_F(StartE2E, UnreadableFilesStopTheStartDamagedOnesAreSetAside) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& config, const fs::path& root)> prepare;
    std::string message;
  };
  const Case cases[] = {
      {"known hosts unreadable",
       [](const fs::path& c, const fs::path&) { fs::create_directories(c / "known_hosts.json"); },
       "ошибка SSH: known_hosts: Is a directory (os error 21)"},
      {"servers unreadable", [](const fs::path& c, const fs::path&) { fs::create_directories(c / "servers.json"); },
       "не удалось прочитать или записать список серверов: Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    UserDirs d(dirs->root / c.what);
    fs::create_directories(d.config() / "com.tolvanu.quorvel");
    c.prepare(d.config() / "com.tolvanu.quorvel", d.root);
    RunningProgram program(d, false);
    EXPECT_EQ(program.wait_for_exit(30s), 1) << c.what;
    EXPECT_NE(program.standard_error().find(c.message), std::string::npos)
        << c.what << ": " << program.standard_error();
  }

  // Damaged stores: moved aside with one line each, and the program runs.
  fs::create_directories(config());
  std::ofstream(config() / "known_hosts.json") << "";
  std::ofstream(config() / "servers.json") << R"({"not": "a list"})";
  auto program = start_program();
  EXPECT_EQ(program->invoke("tray_launch")["ok"], true);
  std::string err = program->standard_error();
  EXPECT_NE(err.find("отпечатки серверов " + (config() / "known_hosts.json").string() + " не читаются ("),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("список серверов " + (config() / "servers.json").string() + " не читается ("), std::string::npos)
      << err;
  int moved = 0;
  for (const auto& e : fs::directory_iterator(config()))
    if (e.path().filename().string().find(".json.broken.") != std::string::npos) ++moved;
  EXPECT_EQ(moved, 2);
  EXPECT_FALSE(fs::exists(config() / "known_hosts.json"));
}

}  // namespace
}  // namespace qv::test
