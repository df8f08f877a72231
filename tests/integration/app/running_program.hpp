#pragma once
// The real program (build/src/quorvel) started as a child process with its own
// HOME and XDG directories, its standard error kept in a file, and, when asked,
// the page agent loaded as a GTK module so a test can run script in the main
// window's page and ask whether that window is visible.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace qv::test {

// HOME and the XDG directories of one program's user, under `root`.
struct UserDirs {
  std::filesystem::path root;
  explicit UserDirs(std::filesystem::path r);
  std::filesystem::path data() const { return root / "data"; }
  std::filesystem::path config() const { return root / "config"; }
  // "<data>/com.tolvanu.quorvel/vek-notifications"
  std::filesystem::path history_dir() const;
  // Whether the main page's tray menu as stored ("tray-menu.json") says that
  // closing main hides it into the tray.
  bool menu_closes_to_tray() const;
  std::vector<std::string> environment() const;  // NAME=VALUE
};

// The directories of the running test, under the test's temp dir and named after it.
UserDirs current_test_dirs();

// The answers a page call gives, as the page agent reports them.
inline nlohmann::ordered_json ok(nlohmann::ordered_json value) { return {{"ok", true}, {"value", std::move(value)}}; }
inline nlohmann::ordered_json refused(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// Scrolls the main page's screen to its end, as a user would, and tells what
// became of the title bar (its drag area and window buttons).
inline constexpr const char* kScrollToTheEndScript = R"JS(
const bar = document.querySelector('.vek-titlebar');
const screen = document.querySelector('[data-screen]');
if (!bar || !screen) return null;
const longer = bar.getBoundingClientRect().height + screen.getBoundingClientRect().height > window.innerHeight;
screen.scrollIntoView({ block: 'end', behavior: 'instant' });
const b = bar.getBoundingClientRect();
const close = document.querySelector('.vek-window-button--close').getBoundingClientRect();
const hit = document.elementFromPoint(close.left + close.width / 2, close.top + close.height / 2);
return {
  longer,
  atEnd: screen.getBoundingClientRect().bottom <= window.innerHeight + 1,
  barTop: Math.round(b.top),
  barFullWidth: Math.round(b.width) === window.innerWidth,
  closeReachable: !!hit?.closest('.vek-window-button--close'),
  documentScroll: Math.round(document.scrollingElement.scrollTop),
};
)JS";
// Its answer on a screen longer than the window when only the content under
// the title bar scrolls: the bar stays at the top, as wide as the window (no
// scrollbar beside it), and its close button can be reached.
inline nlohmann::ordered_json title_bar_stayed() {
  return {{"ok", true},
          {"value",
           {{"longer", true},
            {"atEnd", true},
            {"barTop", 0},
            {"barFullWidth", true},
            {"closeReachable", true},
            {"documentScroll", 0}}}};
}

// Put ahead of the main page's own script (QV_PAGE_AGENT_START_SCRIPT): keeps
// in window.__qvScreens every screen the page shows from its first moment
// ("wizard:<step>", "opening", …; null before the first), with whether the
// page was hidden then: {screen, hidden}, a new entry whenever either changes.
inline constexpr const char* kScreenRecorderScript = R"JS(
window.__qvScreens = [];
const record = () => {
  const s = document.querySelector('[data-screen]');
  const screen = s ? s.dataset.screen + (s.dataset.step ? ':' + s.dataset.step : '') : null;
  const last = window.__qvScreens.at(-1);
  if (!last || last.screen !== screen || last.hidden !== document.hidden) window.__qvScreens.push({ screen, hidden: document.hidden });
};
record();
new MutationObserver(record).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-screen', 'data-step'] });
document.addEventListener('visibilitychange', record);
)JS";

// xdotool's standard output, or none when it failed: the real pointer and
// windows of the test's display.
std::optional<std::string> xdotool(std::vector<std::string> args);

class RunningProgram {
 public:
  // Starts the program; with `agent` the page agent is loaded into it, and
  // with `still_page` too, the main page's own script stops before its boot
  // does anything (see page_agent.cpp).
  RunningProgram(const UserDirs& dirs, bool agent, std::vector<std::string> args = {}, bool still_page = false);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return child_->started(); }
  pid_t pid() const { return child_->pid(); }
  // Waits for the agent and the main page's bridge; false on time-out.
  bool wait_for_main_page(std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Runs an async function body in the main page: {"ok":…,"value"|"error":…}.
  nlohmann::ordered_json js(const std::string& body, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // invoke(cmd, args) from the main page: {"ok":true,"value":…} or {"ok":false,"error":…}
  nlohmann::ordered_json invoke(const std::string& cmd, const std::string& args_js = "{}",
                                std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The same in a server window's page (the one showing http://127.0.0.1:…).
  nlohmann::ordered_json server_js(const std::string& body);
  nlohmann::ordered_json server_invoke(const std::string& cmd, const std::string& args_js = "{}");
  // {"visible", "active", "iconified"} of the server window; null while there is none.
  nlohmann::ordered_json server_window();
  // The server window's current address; none while there is none.
  std::optional<std::string> server_uri();
  // Writes what the window ("main" or "server") shows now as a PNG.
  bool snapshot(const std::string& view, const std::filesystem::path& png);
  // Asks for a size of the window ("main" or "server"); the page sees it a moment later.
  bool resize(const std::string& view, int width, int height);
  // None while the main window does not exist.
  std::optional<bool> main_visible();
  // {"visible", "active", "iconified"} of the main window; null while it does not exist.
  nlohmann::ordered_json main_window();
  // Main is shown, not minimised and has the focus.
  bool main_in_front();

  // The exit status if the program ends within `limit` (-1: still running or
  // killed by a signal).
  int wait_for_exit(std::chrono::milliseconds limit);
  // Ends the program by its PID and reaps it.
  void stop();
  std::string standard_error() const;

 private:
  nlohmann::ordered_json request(const nlohmann::ordered_json& r,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20));

  std::optional<ChildProcess> child_;
  std::filesystem::path err_path_, socket_path_;
  int socket_ = -1;
  std::string pending_;
};

}  // namespace qv::test
