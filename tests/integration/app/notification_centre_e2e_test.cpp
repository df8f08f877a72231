// The main page's notification centre in the real program: the test notice
// reaches the desktop once and a click on it brings the centre up on its
// entry; a quit from the tray waits for the history to be saved, and stays
// refused while a delivery fails, until do-not-disturb is turned on, with main
// brought forward on the reason; a history saved by an earlier run comes back
// in the stored language and palette.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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

// Page scripts: the centre's parts, found the way a user sees them.
const char* kBellReady = "return !!document.querySelector('.vek-history-bell');";
const char* kOpenPanel =
    R"(if (!document.querySelector('.vek-history-panel')) document.querySelector('.vek-history-bell').click();
  return true;)";
const char* kActionsEnabled = R"(const b = document.querySelectorAll('.vek-history-actions button');
  return b.length === 2 && !b[0].disabled && !b[1].disabled;)";
const char* kClickTest = "document.querySelectorAll('.vek-history-actions button')[1].click(); return true;";
const char* kClickDnd = "document.querySelectorAll('.vek-history-actions button')[0].click(); return true;";
const char* kEntries = R"(return [...document.querySelectorAll('.vek-history-entry')].map((e) =>
  ({id: e.dataset.id, current: e.hasAttribute('data-current'), unread: e.hasAttribute('data-unread')}));)";
const char* kErrorLine = R"(const e = document.querySelector('.vek-history-error');
  return e ? e.getAttribute('role') + ': ' + e.textContent : null;)";
const char* kClosePanel =
    "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;";
const char* kPanelOpen = "return !!document.querySelector('.vek-history-panel');";
// How many words the error line's last drawn line holds.
const char* kErrorLastLineWords = R"(const node = document.querySelector('.vek-history-error').firstChild;
  const tops = [...node.textContent.matchAll(/\S+/g)].map((m) => {
    const range = document.createRange();
    range.setStart(node, m.index);
    range.setEnd(node, m.index + m[0].length);
    return Math.round(range.getClientRects()[0].top);
  });
  return tops.filter((t) => t === Math.max(...tops)).length;)";
const char* kTitles = "return [...document.querySelectorAll('.vek-history-entry__title')].map((t) => t.textContent);";

// An earlier run's history as the plug-in writes it, newest first: long
// Russian texts, a repeated notice and the two marked kinds.
const char* kSavedHistory =
    R"({"version":1,"dnd":false,"history":[)"
    R"({"repeat":{"count":3,"lastAt":1797154860000},"id":"install/vps.example:22","title":"Сервер готов","body":"Установка агента завершена. Можно продолжить настройку сервера.","kind":"success","status":"completed","channel":"external","progress":null,"duration":null,"cancellable":null,"actionable":null,"read":false},)"
    R"({"id":"w","title":"Нет связи с очень-длинное-имя-сервера-без-единого-пробела.example.internal","body":"Агент не ответил за 15 секунд. Проверьте, что сервер включён и доступен по сети, и повторите попытку.","kind":"warning","status":"completed","channel":"in-app","progress":null,"duration":null,"cancellable":null,"actionable":null,"read":false},)"
    R"({"id":"e","title":"Обновление не установлено","body":"Подпись манифеста не сошлась.","kind":"error","status":"failed","channel":"in-app","progress":null,"duration":null,"cancellable":null,"actionable":null,"read":true}]})";

// The appearance file of a user who chose the dark cocoa palette and `language`.
std::string dark_appearance(const std::string& language) {
  return R"({"version":1,"brand":"cocoa","theme":"dark","motion":"reduced","resolvedTheme":"dark","language":")" +
         language + R"(","windowBackground":"#161210","chosen":["brand","theme","motion","language"]})";
}

// The dbusmenu id of the first entry whose label starts with `prefix`.
int id_starting(const json& menu, const std::string& prefix) {
  return menu_entry_id(menu, [&](const std::string& l) { return l.starts_with(prefix); });
}

class NotificationCentreE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dirs.emplace(current_test_dirs());
    ::unsetenv("XDG_CURRENT_DESKTOP");
    ::unsetenv("LANGUAGE");
  }
  // The program with its centre ready and the panel open.
  std::unique_ptr<RunningProgram> start_with_panel() {
    auto p = std::make_unique<RunningProgram>(*dirs, true);
    EXPECT_TRUE(p->wait_for_main_page()) << p->standard_error();
    EXPECT_TRUE(eventually([&] { return p->js(kBellReady) == ok(true); }, 20s)) << p->standard_error();
    EXPECT_EQ(p->js(kOpenPanel), ok(true));
    EXPECT_TRUE(eventually([&] { return p->js(kActionsEnabled) == ok(true); }, 20s)) << p->js(kActionsEnabled).dump();
    return p;
  }
  fs::path history() const { return dirs->history_dir() / "history.json"; }
  // A picture of the display when the run is asked for screenshots, once the
  // panel's opening motion has ended.
  static void shot(RunningProgram& p, const std::string& name) {
    auto dir = env_or_empty("QV_SHOTS_DIR");
    if (dir.empty()) return;
    // the panel closes when the window loses the focus, as a slow start may make it
    EXPECT_EQ(p.js(kOpenPanel), ok(true));
    EXPECT_TRUE(eventually([&] { return p.js(kPanelOpen) == ok(true); }, 10s));
    EXPECT_TRUE(eventually(
        [&] { return p.js("return document.getAnimations().every((a) => a.playState !== 'running');") == ok(true); },
        10s));
    // a loaded machine's software rendering reaches the display seconds late
    std::this_thread::sleep_for(3s);
    auto file = fs::path(dir) / ("centre-" + name + ".png");
    EXPECT_EQ(std::system(("import -window root " + file.string() + " >/dev/null 2>&1").c_str()), 0);
  }
  std::optional<UserDirs> dirs;
};

TEST_F(NotificationCentreE2E, TestNoticeReachesTheDesktopOnceAndItsClickOpensTheCentreOnIt) {
  auto wm = start_window_manager();
  ASSERT_TRUE(wm);
  TestNotificationService service;
  ASSERT_TRUE(service.ready());
  auto program = start_with_panel();

  ASSERT_EQ(program->js(kClickTest), ok(true));
  json calls;
  ASSERT_TRUE(eventually([&] { return (calls = service.calls()).is_array() && calls.size() == 1; }, 10s))
      << calls.dump();
  EXPECT_EQ(calls[0]["summary"], "Уведомления Quorvel");
  EXPECT_EQ(calls[0]["body"], "Нажмите, чтобы открыть это событие в истории Quorvel.");
  auto entries = program->js(kEntries);
  ASSERT_EQ(entries["value"].size(), 1u) << entries.dump();
  const std::string id = entries["value"][0]["id"];
  EXPECT_EQ(entries["value"][0]["unread"], true);
  EXPECT_EQ(program->js("return document.querySelectorAll('.vds-notice').length;"), ok(0))
      << "an external notice has no card";
  // Saved before it was delivered, and delivered once only.
  EXPECT_TRUE(eventually([&] { return slurp(history()).find(id) != std::string::npos; }, 10s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(service.calls().size(), 1u);

  ASSERT_EQ(program->js(kClosePanel), ok(true));
  ASSERT_TRUE(eventually([&] { return program->js(kPanelOpen) == ok(false); }, 10s));
  ASSERT_EQ(program->invoke("plugin:window|minimize"), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return program->main_window().value("iconified", false); }, 10s))
      << program->main_window().dump();

  service.click(calls[0]["id"].get<std::uint32_t>());
  EXPECT_TRUE(eventually(
      [&] {
        auto w = program->main_window();
        return w.value("visible", false) && !w.value("iconified", true);
      },
      10s))
      << program->main_window().dump();
  EXPECT_TRUE(eventually([&] { return program->js(kPanelOpen) == ok(true); }, 10s));
  EXPECT_TRUE(eventually(
      [&] {
        return program->js(kEntries) == ok(json::array({{{"id", id}, {"current", true}, {"unread", false}}}));
      },
      10s))
      << program->js(kEntries).dump();
  EXPECT_TRUE(eventually([&] { return slurp(history()).find("\"read\":true") != std::string::npos; }, 10s))
      << slurp(history());
  EXPECT_EQ(service.calls().size(), 1u);
}

TEST_F(NotificationCentreE2E, QuitWaitsForTheHistoryAndAFailingDeliveryHoldsItUntilDoNotDisturb) {
  // No notification service on this bus: every delivery fails.
  TestTrayHost host;
  ASSERT_TRUE(host.ready());
  auto program = start_with_panel();
  json menu;
  ASSERT_TRUE(eventually([&] { return (menu = host.menu()).is_array() && id_starting(menu, "Выйти") != 0; }, 10s))
      << menu.dump();

  ASSERT_EQ(program->js(kClickTest), ok(true));
  EXPECT_TRUE(eventually(
      [&] {
        return program->js(kErrorLine) ==
               ok("alert: Не удалось сохранить или доставить уведомление. Повторите действие.");
      },
      10s))
      << program->js(kErrorLine).dump();
  EXPECT_TRUE(eventually([&] { return fs::exists(history()); }, 10s)) << "the notice is saved all the same";

  // The quit is held, the page cannot deliver, so it stays with the error line.
  ASSERT_EQ(
      program->js(
          "window.reported = 0; addEventListener('quorvel-notification-error', () => window.reported++); return true;"),
      ok(true));
  ASSERT_TRUE(host.click(id_starting(menu, "Выйти")));
  EXPECT_TRUE(eventually([&] { return program->js("return window.reported;") == ok(1); }, 10s))
      << program->js("return window.reported;").dump();
  EXPECT_EQ(program->wait_for_exit(2s), -1) << program->standard_error();
  EXPECT_EQ(program->js(kErrorLine), ok("alert: Quorvel не закрылся: уведомление не удалось доставить на рабочий стол. "
                                        "Включите «Не беспокоить» и закройте Quorvel снова."));

  // Do-not-disturb drops the delivery; the next quit saves and ends.
  ASSERT_EQ(program->js(kClickDnd), ok(true));
  ASSERT_TRUE(eventually([&] { return program->js(kErrorLine) == ok(nullptr); }, 10s))
      << program->js(kErrorLine).dump();
  // the menu as the host shows it now (a rebuilt menu has new entry ids)
  ASSERT_TRUE(host.click(id_starting(host.menu(), "Выйти")));
  EXPECT_EQ(program->wait_for_exit(20s), 0) << program->standard_error();
  auto saved = json::parse(slurp(history()));
  EXPECT_EQ(saved["dnd"], true) << saved.dump();
  EXPECT_EQ(saved["history"].size(), 1u);
  EXPECT_EQ(saved["history"][0]["title"], "Уведомления Quorvel");
  EXPECT_FALSE(fs::exists(dirs->history_dir() / "history.pending"));
}

// A notification service that refuses every notice holds a close and a quit
// (the history cannot be saved with its delivery pending): each brings main
// forward with the centre open on the line that says why and what to do.
TEST_F(NotificationCentreE2E, AHeldCloseOrQuitBringsMainForwardOnTheReason) {
  struct Case {
    std::string language, quit, held;
  };
  const Case cases[] = {
      {"ru", "Выйти",
       "Quorvel не закрылся: уведомление не удалось доставить на рабочий стол. Включите «Не беспокоить» и закройте "
       "Quorvel снова."},
      {"en", "Quit",
       "Quorvel did not close: a notification could not be delivered to the desktop. Turn on Do not disturb, then "
       "close Quorvel again."},
  };
  auto wm = start_window_manager();
  ASSERT_TRUE(wm);
  TestNotificationService service({"--refuse"});
  ASSERT_TRUE(service.ready());
  TestTrayHost host;
  ASSERT_TRUE(host.ready());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    dirs.emplace(fs::path(env_or_empty("QV_TEST_TMP")) / ("held-" + c.language));
    write_file(
        dirs->config() / "com.tolvanu.quorvel" / "appearance.json",
        R"({"version":1,"brand":"toffee","theme":"light","motion":"system","resolvedTheme":"light","language":")" +
            c.language + R"(","windowBackground":"#FBF6F0","chosen":["language"]})");
    auto program = start_with_panel();
    json menu;
    ASSERT_TRUE(eventually([&] { return (menu = host.menu()).is_array() && id_starting(menu, c.quit) != 0; }, 10s))
        << menu.dump();
    ASSERT_EQ(program->js(kClickTest), ok(true));
    ASSERT_TRUE(eventually([&] { return program->js(kErrorLine)["value"].is_string(); }, 10s));
    const json held_line = ok("alert: " + c.held);

    // The close button with the centre closed: the window stays, the centre opens on why.
    ASSERT_EQ(program->js(kClosePanel), ok(true));
    ASSERT_TRUE(eventually([&] { return program->js(kPanelOpen) == ok(false); }, 10s));
    ASSERT_EQ(program->js("document.querySelector('.vek-window-button--close').click(); return true;"), ok(true));
    EXPECT_TRUE(eventually([&] { return program->js(kErrorLine) == held_line; }, 10s))
        << program->js(kErrorLine).dump();
    EXPECT_EQ(program->js(kPanelOpen), ok(true));
    EXPECT_EQ(program->main_visible(), true);
    // the line ends on a phrase, not on one word left alone under it
    auto last_line = program->js(kErrorLastLineWords);
    EXPECT_GT(last_line["value"].get<int>(), 1) << last_line.dump();
    shot(*program, "held-close-" + c.language);

    // Hidden into the tray, then Quit from the tray: main comes back on the same line.
    ASSERT_EQ(program->js(kClosePanel), ok(true));
    ASSERT_EQ(program->invoke("plugin:window|close"), ok(nullptr));
    ASSERT_TRUE(eventually([&] { return program->main_visible() == false; }, 10s));
    ASSERT_TRUE(host.click(id_starting(host.menu(), c.quit)));
    EXPECT_TRUE(eventually([&] { return program->main_in_front(); }, 10s)) << program->main_window().dump();
    EXPECT_TRUE(eventually([&] { return program->js(kPanelOpen) == ok(true); }, 10s));
    EXPECT_EQ(program->js(kErrorLine), held_line);
    EXPECT_EQ(program->wait_for_exit(500ms), -1);
    shot(*program, "held-quit-" + c.language);

    // What the line says to do: do-not-disturb, then quit.
    ASSERT_EQ(program->js(kClickDnd), ok(true));
    ASSERT_TRUE(eventually([&] { return program->js(kErrorLine) == ok(nullptr); }, 10s))
        << program->js(kErrorLine).dump();
    ASSERT_TRUE(host.click(id_starting(host.menu(), c.quit)));
    EXPECT_EQ(program->wait_for_exit(20s), 0) << program->standard_error();
  }
  EXPECT_EQ(service.calls(), nlohmann::json::array()) << "a refused notice is not recorded";
}

// What a user sees after a restart: the earlier run's history, the chosen
// language and the dark palette; then the error line once a delivery fails
// (no notification service here).
TEST_F(NotificationCentreE2E, AnEarlierRunsHistoryComesBackInTheStoredLanguageAndPalette) {
  struct Case {
    std::string language, repeated, warning, error, empty, error_line;
  };
  const Case cases[] = {
      {"ru", "Сервер готов ×3 · ", "Предупреждение · ", "Ошибка · Обновление не установлено",
       "Здесь появятся события приложения.", "Не удалось сохранить или доставить уведомление. Повторите действие."},
      {"en", "Сервер готов ×3 · ", "Warning · ", "Error · Обновление не установлено",
       "Application events will appear here.", "Could not save or deliver the notification. Try again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    dirs.emplace(fs::path(env_or_empty("QV_TEST_TMP")) / ("restart-" + c.language));
    write_file(dirs->config() / "com.tolvanu.quorvel" / "appearance.json", dark_appearance(c.language));
    {
      auto empty = start_with_panel();
      EXPECT_EQ(empty->js("return [document.body.dataset.theme, document.documentElement.lang];"),
                ok(json::array({"dark", c.language})));
      EXPECT_EQ(empty->js("return document.querySelector('.vek-history-empty')?.textContent;"), ok(c.empty));
      shot(*empty, "empty-" + c.language + "-dark");
    }
    write_file(history(), kSavedHistory);
    auto program = start_with_panel();
    auto titles = program->js(kTitles);
    ASSERT_EQ(titles["value"].size(), 3u) << titles.dump();
    // the local date and time of the last occurrence follow the count
    EXPECT_TRUE(titles["value"][0].get<std::string>().starts_with(c.repeated)) << titles.dump();
    EXPECT_GT(titles["value"][0].get<std::string>().size(), c.repeated.size() + 10) << titles.dump();
    EXPECT_TRUE(titles["value"][1].get<std::string>().starts_with(c.warning)) << titles.dump();
    EXPECT_EQ(titles["value"][2], c.error);
    shot(*program, "entries-" + c.language + "-dark");

    ASSERT_EQ(program->js(kClickTest), ok(true));
    EXPECT_TRUE(eventually([&] { return program->js(kErrorLine) == ok("alert: " + c.error_line); }, 10s))
        << program->js(kErrorLine).dump();
    shot(*program, "error-" + c.language + "-dark");
  }
}

}  // namespace
}  // namespace qv::test
