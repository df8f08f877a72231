// The notification history plug-in and the session-bus plug-ins in the real
// program: its main page drives them through the page bridge, the test
// notification service clicks, a second launch hands over, and a foreign
// holder of the history lock stops the start.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "integration/app/running_program.hpp"
#include "support/files.hpp"
#include "support/notification_service.hpp"
#include "support/process.hpp"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
// Member order counts. Answers come back through JavaScript, where 50.0
// becomes 50; the two compare equal by value.
using json = nlohmann::ordered_json;

const char* kDocument = R"({version: 1, dnd: false, history: [
  {repeat: {count: 2, lastAt: 1700000000000}, id: 'srv-ready', title: 'Сервер готов',
   body: 'Агент <b>установлен</b> & запущен', kind: 'success', status: 'completed', channel: 'external',
   progress: null, duration: null, cancellable: null, actionable: true, read: false},
  {id: 'upload', title: 'Загрузка агента', kind: 'operation', status: 'running', channel: 'in-app',
   progress: 50, duration: 1500, cancellable: true, read: false}]})";

std::string acl_refusal(const std::string& cmd) { return "Command " + cmd + " not allowed by ACL"; }

class NotificationsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    dirs.emplace(current_test_dirs());
    // a desktop with a tray, so that a minimised start stays in it
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  // The real program with the page agent, its main page ready.
  std::unique_ptr<RunningProgram> start_program(std::vector<std::string> args = {}) {
    auto p = std::make_unique<RunningProgram>(*dirs, true, std::move(args));
    EXPECT_TRUE(p->wait_for_main_page()) << p->standard_error();
    return p;
  }
  std::optional<UserDirs> dirs;
};

TEST_F(NotificationsE2E, MainPageLoadsSavesAndDeliversThroughTheBridge) {
  TestNotificationService service;
  ASSERT_TRUE(service.ready());
  auto program = start_program();
  const std::string cmd = "plugin:vds-notifications|";

  EXPECT_EQ(program->invoke(cmd + "load"),
            ok({{"revision", 0}, {"document", {{"version", 1}, {"dnd", false}, {"history", json::array()}}}}));

  auto saved = program->invoke(cmd + "save", std::string("{revision: 0, document: ") + kDocument + "}");
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(saved["value"]["revision"], 1);
  auto file = slurp(dirs->history_dir() / "history.json");
  EXPECT_EQ(json::parse(file), saved["value"]["document"]) << file;
  EXPECT_EQ(file.find('\n'), std::string::npos) << "stored compact";
  EXPECT_FALSE(fs::exists(dirs->history_dir() / "history.pending"));

  // A page that saves from an old revision loses, and the file stays.
  EXPECT_EQ(program->invoke(cmd + "save", "{revision: 0, document: {version: 1, dnd: false, history: []}}"),
            refused("staleHistory"));
  EXPECT_EQ(slurp(dirs->history_dir() / "history.json"), file);
  EXPECT_EQ(program->invoke(cmd + "load"), saved);

  EXPECT_EQ(program->invoke(cmd + "deliver", "{id: 'srv-ready'}"), ok("submitted"));
  EXPECT_EQ(program->invoke(cmd + "deliver", "{id: 'srv-ready'}"), ok("suppressed"));
  EXPECT_EQ(program->invoke(cmd + "deliver", "{id: 'upload'}"), ok("suppressed"));
  EXPECT_EQ(program->invoke(cmd + "deliver", "{id: 'SRV-READY'}"), refused("unknownNotice"));
  auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1u) << calls.dump();
  EXPECT_EQ(calls[0]["appName"], "Quorvel");
  EXPECT_EQ(calls[0]["summary"], "Сервер готов");
  EXPECT_EQ(calls[0]["body"], "Агент <b>установлен</b> & запущен");
  EXPECT_EQ(program->invoke(cmd + "deliver", "{}")["ok"], false);

  // The next start answers the stored history at revision 0, and a notice
  // that was in the file counts as delivered.
  program->stop();
  program = start_program();
  auto reloaded = program->invoke(cmd + "load");
  EXPECT_EQ(reloaded["value"]["revision"], 0);
  EXPECT_EQ(reloaded["value"]["document"]["history"][0], saved["value"]["document"]["history"][0]);
  EXPECT_EQ(reloaded["value"]["document"]["history"][1]["status"], "interrupted");
  EXPECT_EQ(program->invoke(cmd + "deliver", "{id: 'srv-ready'}"), ok("suppressed"));
  EXPECT_EQ(service.calls().size(), 1u);
}

TEST_F(NotificationsE2E, PermissionTableRefusesWhatNoWindowIsGranted) {
  auto program = start_program();
  struct Case {
    const char* cmd;
    const char* args;
  };
  const Case cases[] = {
      {"plugin:vds-notifications|exit_after_flush", "{}"},
      {"plugin:vds-notifications|notification_cards_snapshot", "{}"},
      {"plugin:vds-notifications|notification_cards_present", "{revision: 0, height: 10}"},
      {"plugin:vds-notifications|notification_cards_dismiss", "{id: 'x'}"},
      {"plugin:vds-notifications|notification_cards_open", "{id: 'x'}"},
      {"plugin:notification|notify", "{title: 'x'}"},
      {"plugin:opener|open_url", "{url: 'https://example.com'}"},
      {"plugin:os|platform", "{}"},
      {"plugin:dialog|save", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(program->invoke(c.cmd, c.args), refused(acl_refusal(c.cmd))) << c.cmd;
  // exit_after_flush never reached the plug-in: the program still runs and answers.
  EXPECT_EQ(program->wait_for_exit(std::chrono::milliseconds(500)), -1);
  EXPECT_EQ(program->invoke("plugin:vds-notifications|load")["ok"], true);
}

TEST_F(NotificationsE2E, StartAtLoginThroughTheMainPage) {
  auto program = start_program();
  const fs::path entry = dirs->config() / "autostart" / "Quorvel.desktop";
  EXPECT_EQ(program->invoke("plugin:autostart|is_enabled"), ok(false));
  EXPECT_EQ(program->invoke("plugin:autostart|enable"), ok(nullptr));
  auto text = slurp(entry);
  EXPECT_NE(text.find(std::string("\nExec=") + QV_PROGRAM + " --minimized\n"), std::string::npos) << text;
  EXPECT_EQ(program->invoke("plugin:autostart|is_enabled"), ok(true));
  EXPECT_EQ(program->invoke("plugin:autostart|disable"), ok(nullptr));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(program->invoke("plugin:autostart|is_enabled"), ok(false));
}

// Started with "--minimized" (as the start-at-login entry starts it) beside
// a tray, the page keeps main hidden after its first render (the title bar:
// the screen under it waits for the start-up sequence, which a hidden page
// does not run), so only the program itself can bring it forward. On a
// machine so busy that the page
// answered only after the start-up watchdog's 5 s, the watchdog has already
// shown main; that is its job, so the hidden start cannot be staged and the
// test goes on with main shown (what follows still checks the activation).
void expect_main_hidden(RunningProgram& program) {
  ASSERT_TRUE(
      eventually([&] { return program.js("return document.querySelector('.vek-titlebar') !== null;") == ok(true); }));
  if (program.standard_error().find("интерфейс не показал окно за") != std::string::npos) {
    std::cerr << "note: the start-up watchdog showed main before the page asked to start hidden\n";
    return;
  }
  ASSERT_EQ(program.main_visible(), false);
}

TEST_F(NotificationsE2E, ClickOnADesktopNotificationBringsMainForwardWithTheNotice) {
  TestNotificationService service;
  ASSERT_TRUE(service.ready());
  auto program = start_program({"--minimized"});
  expect_main_hidden(*program);
  ASSERT_EQ(program->js("window.opened = []; await window.__QUORVEL__.event.listen('vds-notification-open', "
                        "(e) => window.opened.push(e.payload)); return true;"),
            ok(true));
  ASSERT_EQ(
      program->invoke("plugin:vds-notifications|save", std::string("{revision: 0, document: ") + kDocument + "}")["ok"],
      true);
  ASSERT_EQ(program->invoke("plugin:vds-notifications|deliver", "{id: 'srv-ready'}"), ok("submitted"));
  auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1u);

  service.click(calls[0]["id"].get<std::uint32_t>());
  EXPECT_TRUE(eventually([&] { return program->main_visible() == true; }, std::chrono::seconds(10)));
  EXPECT_TRUE(eventually([&] { return program->js("return window.opened;") == ok(json::array({"srv-ready"})); },
                         std::chrono::seconds(10)))
      << program->js("return window.opened;").dump();
  EXPECT_EQ(program->standard_error().find("notification activation"), std::string::npos);
}

TEST_F(NotificationsE2E, SecondLaunchHandsOverAndTheFirstBringsMainForward) {
  auto first = start_program({"--minimized"});
  expect_main_hidden(*first);

  // The second launch has its own data directory: whatever it created there
  // would show in it.
  UserDirs second_dirs(dirs->root / "second");
  RunningProgram second(second_dirs, false, {"--minimized"});
  EXPECT_EQ(second.wait_for_exit(std::chrono::seconds(30)), 0) << second.standard_error();
  EXPECT_FALSE(fs::exists(second_dirs.history_dir())) << "the second launch took no history lock";
  EXPECT_FALSE(fs::exists(second_dirs.data() / "com.tolvanu.quorvel" / "webview")) << "and opened no window";

  EXPECT_TRUE(eventually([&] { return first->main_visible() == true; }, std::chrono::seconds(10)));
  EXPECT_EQ(first->wait_for_exit(std::chrono::milliseconds(0)), -1) << "the first one runs on";
}

TEST_F(NotificationsE2E, ForeignHolderOfTheHistoryLockStopsTheStart) {
  fs::create_directories(dirs->history_dir());
  const fs::path lock = dirs->history_dir() / "history.lock";
  // flock(1) with --no-fork becomes the holder itself, so its PID is the lock's.
  ChildProcess holder({"flock", "--no-fork", lock.string(), "sleep", "60"});
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(eventually([&] {
    int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
  }));

  RunningProgram program(*dirs, false);
  EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(30)), 1);
  auto err = program.standard_error();
  EXPECT_NE(err.find("Quorvel не удалось запустить: "), std::string::npos) << err;
  EXPECT_NE(err.find("vds-notifications"), std::string::npos) << err;
  EXPECT_NE(err.find("storageBusy"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dirs->history_dir() / "history.json"));

  // Once the holder is gone the program starts.
  holder.kill(SIGKILL);
  auto next = start_program();
  EXPECT_EQ(next->invoke("plugin:vds-notifications|load")["ok"], true);
}

}  // namespace
}  // namespace qv::test
