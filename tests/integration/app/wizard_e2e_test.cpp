// The setup wizard in the real program against the bed: a new user adds the
// bed's server, compares its host key, reads the checks and installs the
// stand-in agent, opens the server, leaves it, forgets it and gets it back
// with the server password, all through the pages' own controls (the page
// agent fills fields and clicks buttons; no command is called past the page). A
// second installation of the same server counts twice in the notification
// centre and reaches the desktop once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "integration/app/running_program.hpp"
#include "integration/bed/bed.hpp"
#include "state/secret_store.hpp"
#include "support/files.hpp"
#include "support/notification_service.hpp"
#include "support/process.hpp"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Prepended to every script: find, fill and click the page's own controls.
constexpr const char* kHelpers = R"JS(
const q = (s) => document.querySelector(s);
const step = () => q('[data-screen=wizard]')?.getAttribute('data-step') ?? null;
const visible = (el) => el && el.getClientRects().length > 0;
const button = (text) => Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() === text && visible(b));
const click = (text) => {
  const b = button(text);
  if (!b) throw new Error('no button ' + text);
  if (b.disabled) throw new Error('disabled: ' + text);
  b.click();
  return true;
};
const fill = (name, value) => {
  const el = q('input[name=' + name + ']');
  if (!el) throw new Error('no field ' + name);
  el.focus();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, value);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  return true;
};
const texts = (s) => Array.from(document.querySelectorAll(s)).map((e) => e.textContent);
)JS";

std::string quoted(const std::string& s) { return json(s).dump(); }

std::string command_output(const std::string& shell_text) {
  std::string out;
  if (FILE* p = ::popen(shell_text.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// What OpenSSH shows as the fingerprint of the bed's host key.
std::string fingerprint_of_bed() {
  const std::string keygen = command_output("ssh-keygen -lf " + Bed::var("QV_BED_HOST_KEY"));
  const auto from = keygen.find("SHA256:");
  return from == std::string::npos ? keygen : keygen.substr(from, keygen.find(' ', from) - from);
}

// The page's own words that the journey clicks and checks, per language.
struct Words {
  std::string lang, add, submit, key_label, trust, install, start, done_title, recovery_title, open, list_title,
      more_before, more_after, forget, forget_confirm;
};

const Words kRussian{"ru",
                     "Добавить сервер",
                     "Подключиться",
                     "Отпечаток ключа сервера · ssh-ed25519",
                     "Доверять и продолжить",
                     "Установить агента",
                     "Установить агента",
                     "Агент установлен",
                     "На сервере уже есть агент",
                     "Открыть настройку сервера",
                     "Ваши серверы",
                     "Ещё для «",
                     "»",
                     "Убрать сервер",
                     "Убрать"};
const Words kEnglish{"en",
                     "Add server",
                     "Connect",
                     "Server key fingerprint · ssh-ed25519",
                     "Trust and continue",
                     "Install agent",
                     "Install the agent",
                     "The agent is installed",
                     "This server already has an agent",
                     "Open server setup",
                     "Your servers",
                     "More for “",
                     "”",
                     "Remove server",
                     "Remove"};

std::string bed_server_id() { return Bed::var("QV_BED_HOST") + ":" + std::to_string(Bed::port()); }

class WizardE2E : public ::testing::Test {
 protected:
  // The program for a new user of its own, its main page ready.
  void start(const std::string& user) {
    // The agent's page closes its window once its leave has answered, as the real one does.
    Bed::knob("agent.json", R"({"closeOnLeave": true})");
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    program.reset();
    dirs.emplace(fs::path(env_or_empty("QV_TEST_TMP")) / info->name() / user);
    program = std::make_unique<RunningProgram>(*dirs, true);
    ASSERT_TRUE(program->wait_for_main_page()) << program->standard_error();
  }

  json run(const std::string& body) { return program->js(std::string(kHelpers) + body); }

  // The script's value once it is truthy (a failing script is retried until the limit).
  json until(const std::string& expression, std::chrono::milliseconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    json last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = run("return " + expression + ";");
      if (last.value("ok", false) && !last["value"].is_null() && last["value"] != false) return last["value"];
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "never true: " << expression << "\nlast: " << last.dump() << "\n" << program->standard_error();
    return nullptr;
  }

  // True once the wizard shows the step; the step and any error shown otherwise.
  json on_step(const std::string& name, std::chrono::milliseconds limit = 30s) {
    if (until("step() === " + quoted(name), limit) == true) return true;
    return run("return [step(), texts('[data-error-code], .vek-callout--danger details code')];");
  }

  void act(const std::string& statement) {
    auto r = run(statement);
    ASSERT_EQ(r.value("ok", false), true) << statement << ": " << r.dump();
  }

  // A picture of the whole display when the run is asked for screenshots.
  void shot(const Words& w, const std::string& name) {
    auto dir = env_or_empty("QV_SHOTS_DIR");
    if (dir.empty()) return;
    std::this_thread::sleep_for(1s);
    auto file = fs::path(dir) / ("e2e-" + w.lang + "-" + name + ".png");
    std::system(("import -window root " + file.string() + " >/dev/null 2>&1").c_str());
  }

  // Welcome to an installed agent, through the page's own controls; with
  // `minimised`, the window is minimised while the agent installs. Without
  // `agent_already_there`, either is fine.
  void journey(const Words& w, std::optional<bool> agent_already_there, bool minimised = false) {
    ASSERT_EQ(on_step("welcome"), true);
    shot(w, "1-welcome");
    act("return click(" + quoted(w.add) + ");");
    ASSERT_EQ(on_step("connect"), true);
    act("return fill('host', " + quoted(" " + Bed::var("QV_BED_HOST") + " ") + ") && fill('port', " +
        quoted(std::to_string(Bed::port())) + ") && fill('user', 'root') && fill('password', " +
        quoted(Bed::var("QV_BED_ROOT_PASSWORD")) + ");");
    shot(w, "2-connect");
    act("return click(" + quoted(w.submit) + ");");
    ASSERT_EQ(on_step("fingerprint"), true);

    // The fingerprint shown is the one OpenSSH computes from the bed's host key.
    EXPECT_EQ(until("q('.qv-fingerprint__value')?.textContent"), fingerprint_of_bed());
    EXPECT_EQ(until("q('.qv-fingerprint__label')?.textContent"), w.key_label);
    shot(w, "3-fingerprint");
    act("return click(" + quoted(w.trust) + ");");
    ASSERT_EQ(on_step("preflight"), true);

    // The bed is a supported Ubuntu with root: installing is allowed; an agent
    // left by an earlier installation is offered for recovery.
    ASSERT_NE(until("texts('.qv-pill').length > 0 && texts('.qv-pill')", 90s), nullptr);
    EXPECT_GE(until("texts('.vek-row__title')").size(), 9u);
    if (agent_already_there) {
      EXPECT_EQ(
          until("!!q('.qv-recovery') === " + std::string(*agent_already_there ? "true" : "false") + " && 'checked'"),
          "checked");
    }
    if (agent_already_there == true) {
      EXPECT_EQ(until("texts('.qv-step__section-title')[0]"), w.recovery_title);
    }
    EXPECT_EQ(until("button(" + quoted(w.install) + ") && !button(" + quoted(w.install) + ").disabled"), true);
    shot(w, "4-preflight");
    // In a small window, the checks scrolled to their end: the install step still opens at its top.
    ASSERT_TRUE(program->resize("main", 800, 600));
    ASSERT_EQ(until("innerWidth === 800 && innerHeight === 600"), true);
    EXPECT_EQ(program->js(kScrollToTheEndScript), title_bar_stayed()) << "preflight, " << w.lang;
    shot(w, "4-preflight-scrolled");
    act("return click(" + quoted(w.install) + ");");
    ASSERT_EQ(on_step("install"), true);
    EXPECT_EQ(run("return Math.round(q('.vek-window__content').scrollTop);"), ok(0)) << w.lang;
    shot(w, "5-install-opens-at-its-top");
    ASSERT_TRUE(program->resize("main", 1100, 760));
    ASSERT_EQ(until("innerWidth === 1100 && innerHeight === 760"), true);
    act("return fill('serverPassword', 'bed-server-password') && fill('serverPasswordRepeat', 'bed-server-password');");
    shot(w, "5-install-password");
    if (minimised) minimise();
    act("return click(" + quoted(w.start) + ");");
    ASSERT_EQ(until("!!q('.vek-row[data-current=true]')", 60s), true);
    if (!minimised) shot(w, "5-install-progress");
    ASSERT_EQ(until("q('.qv-step__title')?.textContent === " + quoted(w.done_title) +
                        " || q('[data-error-code]')?.dataset.errorCode",
                    240s),
              true)
        << run("return texts('.qv-log, [data-error-code], details code');").dump();
    EXPECT_EQ(until("q('.qv-install__percent')?.textContent"), "100%");
    EXPECT_EQ(until("texts('.vek-row__lead--success').length"), 6);
    if (!minimised) shot(w, "5-install-done");
    EXPECT_EQ(program->js(kScrollToTheEndScript), title_bar_stayed()) << "install, " << w.lang;
    if (!minimised) shot(w, "5-install-done-scrolled");

    const auto servers = json::parse(slurp(dirs->config() / "com.tolvanu.quorvel" / "servers.json"));
    ASSERT_EQ(servers.size(), 1u) << servers.dump();
    EXPECT_EQ(servers[0]["id"], bed_server_id());
  }

  fs::path config() const { return dirs->config() / "com.tolvanu.quorvel"; }

  // After `open_script` asks the page to open the bed's server: its window
  // shows the agent's page and "main" hides; a leave from the agent's page
  // brings "main" back with the server list; forgetting the server there
  // (confirmed in its dialog) empties the list and removes the record, the
  // token and the active server.
  void open_leave_forget(const Words& w, const std::string& open_script) {
    const std::string host = Bed::var("QV_BED_HOST");
    act(open_script);
    ASSERT_TRUE(eventually(
        [&] {
          auto window = program->server_window();
          return window.is_object() && window["visible"] == true && program->main_visible() == false;
        },
        60s))
        << run("return texts('[data-error-code]');").dump() << program->standard_error();
    // The agent's own page, of the version the installation recorded.
    const auto version = json::parse(slurp(config() / "servers.json"))[0]["agentVersion"].get<std::string>();
    EXPECT_TRUE(eventually(
        [&] {
          return program->server_js("return document.getElementById('agent')?.textContent ?? null;") ==
                 json{{"ok", true}, {"value", "Quorvel agent " + version}};
        },
        20s))
        << program->server_js("return document.body.textContent;").dump();
    EXPECT_NE(program->server_uri().value_or("").find("&lang=" + w.lang), std::string::npos) << *program->server_uri();
    EXPECT_EQ(slurp(config() / "active-server"), bed_server_id());
    shot(w, "6-server-window");

    ASSERT_EQ(program->server_js("setTimeout(() => document.getElementById('leave').click(), 0); return true;"),
              (json{{"ok", true}, {"value", true}}));
    ASSERT_TRUE(eventually([&] { return program->server_window().is_null() && program->main_visible() == true; }, 30s))
        << program->standard_error();
    EXPECT_FALSE(fs::exists(config() / "active-server"));
    ASSERT_EQ(until("q('[data-screen=server-list] h1')?.textContent"), w.list_title);
    // the list loads after the screen shows
    EXPECT_EQ(until("texts('[data-screen=server-list] .vek-row__title').length > 0 && "
                    "texts('[data-screen=server-list] .vek-row__title')"),
              json::array({host}));
    shot(w, "7-list-after-leave");

    const std::string more = quoted(w.more_before + host + w.more_after);
    act("q('button[aria-label=' + JSON.stringify(" + more + ") + ']').click(); return true;");
    ASSERT_EQ(until("!!Array.from(document.querySelectorAll('[role=menuitem]')).find((m) => m.textContent === " +
                    quoted(w.forget) + ")"),
              true);
    act("Array.from(document.querySelectorAll('[role=menuitem]')).find((m) => m.textContent === " + quoted(w.forget) +
        ").click(); return true;");
    ASSERT_EQ(until("!!q('dialog[open]') && !!button(" + quoted(w.forget_confirm) + ")"), true);
    shot(w, "8-forget-dialog");
    // The list is still whole until the confirmation.
    EXPECT_NE(slurp(config() / "servers.json").find(bed_server_id()), std::string::npos);
    act("return click(" + quoted(w.forget_confirm) + ");");
    ASSERT_EQ(until("!q('dialog[open]') && !q('[data-server-list]') && 'empty'"), "empty");
    EXPECT_EQ(until("q('[data-screen=server-list] h1')?.textContent"), w.list_title);
    shot(w, "9-list-empty");

    EXPECT_EQ(json::parse(slurp(config() / "servers.json")), json::array());
    KeyringStore keyring;
    auto token = keyring.get("agent-token:" + bed_server_id());
    ASSERT_TRUE(token.has_value());
    EXPECT_FALSE(token->has_value());
    EXPECT_FALSE(fs::exists(config() / "active-server"));
  }

  // Minimised as the user does it: the page is hidden from then on.
  void minimise() {
    ASSERT_EQ(program->invoke("plugin:window|minimize"), ok(nullptr));
    ASSERT_TRUE(eventually([&] { return program->main_window().value("iconified", false); }, 10s))
        << program->main_window().dump();
    ASSERT_EQ(until("document.hidden"), true);
  }

  std::optional<UserDirs> dirs;
  std::unique_ptr<RunningProgram> program;
};

// A new user in Russian on a clean server, who then adds it again: a known key
// signs in at once, a re-installed server's key takes the danger path. Then
// another user switches the page to English and sets up the same server over
// the agent left there.
TEST_F(WizardE2E, NewUsersInstallTheStandInAgentInBothLanguages) {
  start("ru");
  journey(kRussian, false);
  if (HasFatalFailure()) return;

  const std::string old_key = fingerprint_of_bed();
  act("window.dispatchEvent(new Event('quorvel:open-settings')); return true;");
  ASSERT_EQ(on_step("welcome"), true);
  act("return click('Добавить сервер');");
  ASSERT_EQ(on_step("connect"), true);
  EXPECT_EQ(until("q('input[name=host]').value.trim()"), Bed::var("QV_BED_HOST"));
  EXPECT_EQ(until("q('input[name=password]').value === '' && 'wiped'"), "wiped");
  act("return fill('password', " + quoted(Bed::var("QV_BED_ROOT_PASSWORD")) + ") && click('Подключиться');");
  ASSERT_EQ(on_step("preflight"), true) << "a known key asks nothing";
  act("return click('Назад');");
  ASSERT_EQ(on_step("connect"), true);

  ASSERT_EQ(std::system((sh_quote(Bed::var("QV_BED_TOOL")) + " rekey " + sh_quote(Bed::var("QV_BED_NAME"))).c_str()),
            0);
  act("return fill('password', " + quoted(Bed::var("QV_BED_ROOT_PASSWORD")) + ") && click('Подключиться');");
  ASSERT_EQ(on_step("fingerprint"), true);
  EXPECT_EQ(until("q('.qv-fingerprint__value')?.textContent"), fingerprint_of_bed());
  EXPECT_EQ(until("q('.vek-callout--danger[role=alert] .qv-code')?.textContent"), old_key);
  shot(kRussian, "3-fingerprint-changed");
  act("return click('Сервер переустановлен, доверять новому ключу');");
  ASSERT_EQ(on_step("preflight"), true);

  // Opened from the list on the welcome screen.
  act("window.dispatchEvent(new Event('quorvel:open-settings')); return true;");
  ASSERT_EQ(on_step("welcome"), true);
  ASSERT_EQ(until("texts('.vek-row__title').includes(" + quoted(Bed::var("QV_BED_HOST")) + ")"), true);
  act("q('[data-server-list]').scrollIntoView(); return true;");
  shot(kRussian, "1-welcome-with-server");
  open_leave_forget(
      kRussian,
      "Array.from(document.querySelectorAll('.vek-row__main')).find((r) => r.querySelector('.vek-row__title')"
      "?.textContent === " +
          quoted(Bed::var("QV_BED_HOST")) + ").click(); return true;");
  if (HasFatalFailure()) return;

  start("en");
  ASSERT_EQ(on_step("welcome"), true);
  act("return click('English');");
  EXPECT_EQ(until("q('.qv-step__title')?.textContent === 'Welcome to Quorvel'"), true);
  journey(kEnglish, true);
  if (HasFatalFailure()) return;
  open_leave_forget(kEnglish, "return click(" + quoted(kEnglish.open) + ");");
  if (HasFatalFailure()) return;

  // The same user comes back to the checks: the agent there is offered for
  // recovery; a wrong server password is refused, the right one restores access.
  act("return click('Add a server');");
  ASSERT_EQ(on_step("connect"), true);
  act("return fill('password', " + quoted(Bed::var("QV_BED_ROOT_PASSWORD")) + ") && click('Connect');");
  ASSERT_EQ(on_step("preflight"), true) << "the key stays known after a forget";
  ASSERT_EQ(until("!!q('input[name=recoveryPassword]')", 90s), true);
  act("return fill('recoveryPassword', 'not-the-server-password') && click('Restore access');");
  EXPECT_EQ(until("q('[data-error-code]')?.dataset.errorCode", 60s), "RECOVERY_FAILED");
  EXPECT_EQ(until("q('[data-error-code]')?.textContent"), "Something went wrong. Please try again.");
  shot(kEnglish, "4-preflight-recovery-refused");
  act("return fill('recoveryPassword', 'bed-server-password') && click('Restore access');");
  ASSERT_EQ(on_step("welcome", 60s), true);
  EXPECT_EQ(until("texts('.vek-row__title').includes(" + quoted(Bed::var("QV_BED_HOST")) + ")"), true);
  const auto servers = json::parse(slurp(config() / "servers.json"));
  ASSERT_EQ(servers.size(), 1u) << servers.dump();
  EXPECT_EQ(servers[0]["id"], bed_server_id());
  KeyringStore keyring;
  auto token = keyring.get("agent-token:" + bed_server_id());
  ASSERT_TRUE(token.has_value());
  EXPECT_TRUE(token->has_value());
  shot(kEnglish, "1-welcome-restored");

  // The same screen in the dark palette.
  act("return click('Dark');");
  EXPECT_EQ(until("document.documentElement.dataset.theme"), "dark");
  shot(kEnglish, "1-welcome-restored-dark");
}

// The centre's entries as the user sees them.
constexpr const char* kEntries = R"JS(
return Array.from(document.querySelectorAll('.vek-history-entry')).map((e) => ({
  id: e.dataset.id, title: e.querySelector('.vek-history-entry__title').textContent, unread: e.hasAttribute('data-unread')}));
)JS";

// Installs the agent twice on the same server while the window is minimised,
// as a user who waits elsewhere does: the first installation reaches the
// desktop, the second only counts in the history, which is saved with its
// count and shown, unread again, with the date and time of the last one.
TEST_F(WizardE2E, ASecondInstallOfTheSameServerCountsTwiceWithoutASecondDesktopNotice) {
  auto wm = start_window_manager();
  ASSERT_TRUE(wm);
  TestNotificationService service;
  ASSERT_TRUE(service.ready());
  start("twice");
  // the bed is shared by the binary's tests: an earlier one may have left an agent
  journey(kRussian, std::nullopt, true);
  if (HasFatalFailure()) return;

  const std::string id = "install/" + bed_server_id();
  json calls;
  ASSERT_TRUE(eventually([&] { return (calls = service.calls()).is_array() && calls.size() == 1; }, 10s))
      << calls.dump();
  EXPECT_EQ(calls[0]["summary"], "Сервер готов");
  EXPECT_EQ(calls[0]["body"], "Установка агента завершена. Можно продолжить настройку сервера.");
  // Its click brings the window back with the centre open on the entry, now read.
  service.click(calls[0]["id"].get<std::uint32_t>());
  ASSERT_TRUE(eventually([&] { return !program->main_window().value("iconified", true); }, 10s))
      << program->main_window().dump();
  EXPECT_EQ(until("!!q('.vek-history-entry[data-current]') && !q('.vek-history-entry[data-unread]')"), true);
  EXPECT_EQ(run(kEntries), ok(json::array({{{"id", id}, {"title", "Сервер готов"}, {"unread", false}}})));
  const auto history = dirs->history_dir() / "history.json";
  ASSERT_TRUE(eventually([&] { return slurp(history).find("\"read\":true") != std::string::npos; }, 10s))
      << slurp(history);

  // The same server again, over the agent the first installation left.
  act("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return true;");
  act("window.dispatchEvent(new Event('quorvel:open-settings')); return true;");
  ASSERT_EQ(on_step("welcome"), true);
  act("return click('Добавить сервер');");
  ASSERT_EQ(on_step("connect"), true);
  act("return fill('password', " + quoted(Bed::var("QV_BED_ROOT_PASSWORD")) + ") && click('Подключиться');");
  ASSERT_EQ(on_step("preflight"), true);
  EXPECT_EQ(until("!!q('.qv-recovery') && button('Установить агента') && !button('Установить агента').disabled"), true);
  act("return click('Установить агента');");
  ASSERT_EQ(on_step("install"), true);
  act("return fill('serverPassword', 'bed-server-password') && fill('serverPasswordRepeat', 'bed-server-password');");
  minimise();
  act("return click('Установить агента');");
  ASSERT_EQ(
      until("q('.qv-step__title')?.textContent === 'Агент установлен' || q('[data-error-code]')?.dataset.errorCode",
            240s),
      true);

  json saved;
  ASSERT_TRUE(eventually(
      [&] {
        saved = json::parse(slurp(history), nullptr, false);
        // the first installation's save holds the notice once already
        return saved.is_object() && saved["history"].size() == 1 && saved["history"][0].contains("repeat") &&
               saved["history"][0]["repeat"]["count"] != 1;
      },
      10s))
      << slurp(history);
  const auto& notice = saved["history"][0];
  EXPECT_EQ(notice["id"], id);
  EXPECT_EQ(notice["repeat"]["count"], 2);
  EXPECT_EQ(notice["read"], false);
  EXPECT_EQ(notice["channel"], "external");
  const auto last_at = notice["repeat"]["lastAt"].get<std::int64_t>();
  const auto now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_LE(now - last_at, 300'000) << last_at;

  // Shown once, counted twice, with the local date and time of the last one.
  act("if (!q('.vek-history-panel')) q('.vek-history-bell').click(); return true;");
  EXPECT_EQ(until("document.querySelectorAll('.vek-history-entry').length === 1"), true);
  const json shown = run(kEntries);
  ASSERT_EQ(shown["value"].size(), 1u) << shown.dump();
  EXPECT_EQ(shown["value"][0]["unread"], true);
  const auto expected_when = run("const d = new Date(" + std::to_string(last_at) +
                                 "); const p = (n) => String(n).padStart(2, '0');"
                                 " return `${p(d.getDate())}.${p(d.getMonth() + 1)}.${d.getFullYear()}, "
                                 "${p(d.getHours())}:${p(d.getMinutes())}`;");
  EXPECT_EQ(shown["value"][0]["title"], "Сервер готов ×2 · " + expected_when["value"].get<std::string>())
      << shown.dump();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(service.calls().size(), 1u) << service.calls().dump();
}

}  // namespace
}  // namespace qv::test
