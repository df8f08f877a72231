// Opening a server end to end: the stand-in agent on the simulated server and
// the bed's update site, the real program under Xvfb with its page agent in the
// main window and in the server window, and the same commands in this process
// where no window is needed (every way the agent can fail the opening).
#include <glib.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "app/command_setup.hpp"
#include "commands/servers/state.hpp"
#include "integration/app/running_program.hpp"
#include "integration/bed/bed.hpp"
#include "json/writer.hpp"
#include "ssh/client.hpp"
#include "ssh/known_hosts.hpp"
#include "ssh/ssh_state.hpp"
#include "state/device_key.hpp"
#include "state/secret_store.hpp"
#include "support/descriptors.hpp"
#include "support/files.hpp"
#include "support/page_script.hpp"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

const char* kLook = "{style: 'glass', brand: 'forest', theme: 'light', motion: 'reduced', language: 'en'}";
// Closes the page's window once this script has answered.
const char* kCloseSoon = "setTimeout(() => window.__QUORVEL__.window.close(), 50); return true;";
const char* kLookRu = "{style: 'graphite', brand: 'cocoa', theme: 'dark', motion: 'system', language: 'ru'}";

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Where screenshots go: QV_SHOTS_DIR when a developer asks for them, else the test's own directory.
fs::path shots_dir() {
  std::string dir = env_or_empty("QV_SHOTS_DIR");
  return dir.empty() ? fs::path(env_or_empty("QV_TEST_TMP")) : fs::path(dir);
}

fs::path config_dir() { return fs::path(env_or_empty("XDG_CONFIG_HOME")) / "com.tolvanu.quorvel"; }

template <class F>
bool eventually(F f, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (f()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return f();
}

int entry_code_requests() {
  std::string log = slurp(Bed::var("QV_BED_AGENT_REQUEST_LOG"));
  int n = 0;
  for (std::size_t at = 0; (at = log.find("\"/api/v1/entry-code\"", at)) != std::string::npos; ++at) ++n;
  return n;
}

int agent_requests() {
  std::string log = slurp(Bed::var("QV_BED_AGENT_REQUEST_LOG"));
  return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}

struct Point {
  int x = 0, y = 0;
};

// The visible top-level windows whose title matches `title` (a regular expression).
std::vector<std::string> visible_windows(const std::string& title) {
  std::vector<std::string> ids;
  std::istringstream lines(xdotool({"search", "--onlyvisible", "--name", title}).value_or(""));
  for (std::string id; std::getline(lines, id);) ids.push_back(id);
  return ids;
}

// A point inside the window, `fx` and `fy` its fractions of the window's width and height.
std::optional<Point> point_in(const std::string& window, double fx, double fy) {
  auto out = xdotool({"getwindowgeometry", "--shell", window});
  if (!out) return std::nullopt;
  std::map<std::string, int> v;
  std::istringstream lines(*out);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
  }
  return Point{v["X"] + static_cast<int>(v["WIDTH"] * fx), v["Y"] + static_cast<int>(v["HEIGHT"] * fy)};
}

bool move_pointer(Point p) {
  return xdotool({"mousemove", "--sync", std::to_string(p.x), std::to_string(p.y)}).has_value();
}

// A drag with real pointer events: press on `from`, move past the drag
// threshold and across to `to`, keep moving a little there until `arrived`
// says the target has seen it, then release. False when it never arrived.
template <class F>
bool drag(Point from, Point to, F arrived) {
  if (!move_pointer(from) || !xdotool({"mousedown", "1"})) return false;
  constexpr int kSteps = 20;
  for (int i = 1; i <= kSteps; ++i) {
    move_pointer({from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps});
    std::this_thread::sleep_for(30ms);
  }
  int wiggle = 0;
  const bool there = eventually(
      [&] {
        move_pointer({to.x + (++wiggle % 2) * 2, to.y});
        return arrived();
      },
      60s);
  // A few more motions, so the target's answer to them reaches the source before the release.
  for (int i = 0; i < 3; ++i) {
    move_pointer({to.x + i % 2, to.y});
    std::this_thread::sleep_for(150ms);
  }
  return xdotool({"mouseup", "1"}).has_value() && there;
}

// Nothing of an opening is left in this network namespace: no SSH connection
// to the server and no listener on 127.0.0.1 but the bed's update site.
bool nothing_left() {
  const std::string site = Bed::var("QV_TEST_UPDATE_SITE");
  const auto site_port = static_cast<std::uint16_t>(std::stoi(site.substr(site.rfind(':') + 1)));
  auto listeners = Bed::loopback_listeners();
  std::erase(listeners, site_port);
  return Bed::ssh_connections() == 0 && listeners.empty();
}

// Files under the program's user directories that hold `text`, as UTF-8 or
// as UTF-16 (how WebKit's storage keeps some strings).
std::vector<fs::path> files_holding(const std::string& text) {
  std::string wide;
  for (char c : text) wide += {c, '\0'};
  std::vector<fs::path> found;
  const fs::path root(env_or_empty("QV_TEST_TMP"));
  for (const char* dir : {"home", "config", "data", "cache"}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root / dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const std::string bytes = slurp(it->path());
      if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) found.push_back(it->path());
    }
  }
  return found;
}

class ServerWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A desktop without a tray: a closed window goes instead of hiding into the tray.
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    ASSERT_GE(sodium_init(), 0);
    token_ = "tok-" + std::to_string(::getpid()) + "-window";
    Bed::start_standin_agent(token_, "bed-password");
    if (HasFatalFailure()) return;

    // What an installation leaves on this computer: the device key in the
    // server's authorized keys, the trusted host key, the record and the token.
    KeyringStore keyring;
    auto key = load_or_create_device_key(keyring, device_key_comment());
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(
        Bed::exec("mkdir -p /root/.ssh && printf '%s\\n' " + sh_quote((*key)->public_key_line()) +
                  " >> /root/.ssh/authorized_keys && chmod 700 /root/.ssh && chmod 600 /root/.ssh/authorized_keys"),
        0);
    SshTarget target{Bed::var("QV_BED_HOST"), Bed::port(), "root"};
    id_ = known_host_key(target);
    auto opened = open_connection(SshClientSettings{}, target, std::nullopt);
    ASSERT_TRUE(opened.has_value());
    auto host_key = take_presented_host_key(*opened->slot);
    ASSERT_TRUE(host_key.has_value());
    fs::create_directories(config_dir());
    auto store = load_known_hosts(config_dir() / "known_hosts.json");
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(trust_host_key(**store, id_, *host_key).has_value());
  }

  // The bed's server stored under `id`.
  static std::string record(const std::string& id) {
    return R"({"id":")" + id + R"(","target":{"host":")" + Bed::var("QV_BED_HOST") +
           R"(","port":22,"user":"root"},"installedAt":1700000000,"agentVersion":"0.0.1"})";
  }

  void SetUp() override {
    Bed::knob("agent.json", "{}\n");
    std::ofstream(config_dir() / "servers.json") << "[" << record(id_) << "]";
    fs::remove(config_dir() / "active-server");
    ASSERT_TRUE(keyring_.set("agent-token:" + id_, SecretString(token_)).has_value());
  }
  void TearDown() override { Bed::knob("agent.json", "{}\n"); }

  // With `still_page` the main page's own boot does nothing: the test is the
  // page, and no reopening of the active server races with its steps.
  std::unique_ptr<RunningProgram> start_program(bool still_page = false) {
    auto p = std::make_unique<RunningProgram>(UserDirs(env_or_empty("QV_TEST_TMP")), true, std::vector<std::string>{},
                                              still_page);
    // A loaded machine can take a minute and more to start the program and its web process.
    EXPECT_TRUE(p->wait_for_main_page(120s)) << p->standard_error();
    return p;
  }

  // server_open from the main page, then the agent's page shown in its window.
  static void open_and_wait(RunningProgram& p, const char* look = kLook, const std::string& version = "0.0.0") {
    EXPECT_EQ(p.invoke("server_open", "{serverId: " + json(id_).dump() + ", appearance: " + look + "}"),
              (json{{"ok", true}, {"value", {{"url", nullptr}}}}));
    ASSERT_TRUE(eventually([&] {
      auto w = p.server_window();
      return w.is_object() && w["visible"] == true && p.main_visible() == false;
    })) << p.standard_error();
    ASSERT_TRUE(eventually([&] {
      auto h = p.server_js("return document.getElementById('agent')?.textContent ?? null;");
      return h == json{{"ok", true}, {"value", "Quorvel agent " + version}};
    })) << p.server_js("return document.body.innerHTML;").dump();
  }

  // Forgets the open server: the program ends with its window (no leave was
  // asked), and its record, token and the active server are gone, with nothing
  // left open. The answer may not reach the page before the program ends.
  void forget_and_expect_gone(RunningProgram& p) {
    auto forgot = p.invoke("server_forget", "{serverId: " + json(id_).dump() + "}");
    EXPECT_TRUE(forgot == (json{{"ok", true}, {"value", nullptr}}) ||
                forgot.dump().find("closed the connection") != std::string::npos)
        << forgot.dump();
    EXPECT_EQ(p.wait_for_exit(20s), 0) << p.standard_error();
    EXPECT_EQ(slurp(config_dir() / "servers.json").find(id_), std::string::npos);
    EXPECT_EQ(keyring_.get("agent-token:" + id_).value(), std::nullopt);
    EXPECT_FALSE(fs::exists(config_dir() / "active-server"));
    EXPECT_TRUE(eventually(nothing_left));
  }

  static inline std::string token_, id_;
  KeyringStore keyring_;
};

// The whole path in the real program: open, the page's limits, leave, open
// again, and a close without leave ending the program.
TEST_F(ServerWindow, OpenLeaveAndCloseInTheRealProgram) {
  auto p = start_program();
  ASSERT_TRUE(p->started());
  ASSERT_EQ(
      p->js("window.left = 0; await window.__QUORVEL__.event.listen('server-left', () => window.left++); return true;"),
      (json{{"ok", true}, {"value", true}}));
  const int codes_before = entry_code_requests();
  open_and_wait(*p);
  EXPECT_EQ(entry_code_requests(), codes_before + 1);

  const std::string address = p->server_uri().value_or("");
  EXPECT_TRUE(address.starts_with("http://127.0.0.1:")) << address;
  EXPECT_NE(address.find("/login?code="), std::string::npos) << address;
  EXPECT_NE(address.find("&style=glass&brand=forest&theme=light&motion=reduced&lang=en"), std::string::npos) << address;
  const std::string port = address.substr(17, address.find('/', 17) - 17);
  EXPECT_EQ(slurp(config_dir() / "active-server"), id_);
  EXPECT_NE(slurp(config_dir() / "servers.json").find(R"("agentVersion": "0.0.0")"), std::string::npos)
      << slurp(config_dir() / "servers.json");
  EXPECT_TRUE(p->snapshot("server", shots_dir() / "server-window-en.png"));

  // The page stays on its own address: other hosts, ports, schemes, files and new windows are refused.
  const std::string refused[] = {
      "http://localhost:" + port + "/login",
      "http://127.0.0.1:1/",
      "https://127.0.0.1:" + port + "/",
      "http://" + Bed::var("QV_BED_HOST") + ":" + port + "/",
      "file:///etc/hostname",
      "http://127.0.0.1/",
  };
  for (const auto& url : refused) {
    SCOPED_TRACE(url);
    EXPECT_EQ(p->server_js("location.href = " + json(url).dump() + "; return true;"),
              (json{{"ok", true}, {"value", true}}));
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(p->server_uri().value_or(""), address);
    EXPECT_EQ(p->server_js("return window.open(" + json(url).dump() + ") === null;"),
              (json{{"ok", true}, {"value", true}}));
  }
  EXPECT_EQ(p->server_js("return document.getElementById('agent')?.textContent ?? null;"),
            (json{{"ok", true}, {"value", "Quorvel agent 0.0.0"}}));

  // The agent's page may leave and use its window, nothing else.
  EXPECT_EQ(p->server_invoke("servers_list"),
            (json{{"ok", false}, {"error", "Command servers_list not allowed by ACL"}}));
  EXPECT_EQ(p->server_invoke("plugin:event|listen", "{event: 'server-left', handler: 1}"),
            (json{{"ok", false}, {"error", "Command plugin:event|listen not allowed by ACL"}}));
  EXPECT_EQ(p->server_invoke("plugin:window|is_maximized"), (json{{"ok", true}, {"value", false}}));

  // A second opening only brings the window forward.
  EXPECT_EQ(p->invoke("server_open", "{serverId: " + json(id_).dump() + ", appearance: " + kLook + "}"),
            (json{{"ok", true}, {"value", {{"url", nullptr}}}}));
  EXPECT_EQ(entry_code_requests(), codes_before + 1);
  EXPECT_EQ(p->server_uri().value_or(""), address);

  // Leave from the agent's page (its own button): the leave closes its window, and "main" is back.
  EXPECT_EQ(p->server_js("setTimeout(() => document.getElementById('leave').click(), 0); return true;"),
            (json{{"ok", true}, {"value", true}}));
  ASSERT_TRUE(eventually([] { return !fs::exists(config_dir() / "active-server"); }));
  ASSERT_TRUE(eventually([&] { return p->server_window().is_null() && p->main_visible() == true; }));
  EXPECT_TRUE(eventually([&] { return p->js("return window.left;") == json{{"ok", true}, {"value", 1}}; }));
  EXPECT_TRUE(eventually(nothing_left));
  EXPECT_EQ(p->wait_for_exit(1s), -1) << "the program keeps running after a leave";

  // Opened again; closing the window without a leave ends the program.
  open_and_wait(*p);
  EXPECT_EQ(p->server_js(kCloseSoon), (json{{"ok", true}, {"value", true}}));
  EXPECT_EQ(p->wait_for_exit(20s), 0) << p->standard_error();
  EXPECT_TRUE(eventually(nothing_left));
}

// A returning user: the server open last reopens at start, and the page's
// first screen is the opening one, with no welcome step before or after it
// while the user can see the page.
TEST_F(ServerWindow, AtStartTheServerOpenLastReopensWithNoWelcomeStepFirst) {
  write_file(config_dir() / "active-server", id_);
  const auto recorder = fs::path(env_or_empty("QV_TEST_TMP")) / "screen-recorder.js";
  write_file(recorder, kScreenRecorderScript);
  ::setenv("QV_PAGE_AGENT_START_SCRIPT", recorder.c_str(), 1);
  auto p = start_program();
  ::unsetenv("QV_PAGE_AGENT_START_SCRIPT");
  ASSERT_TRUE(eventually(
      [&] {
        auto w = p->server_window();
        return w.is_object() && w["visible"] == true && p->main_visible() == false;
      },
      60s))
      << p->standard_error();
  // Behind the server's window, out of sight, "main" goes back to the usual
  // screen, so that it holds that one when it shows again.
  const json usual = {{"screen", "wizard:welcome"}, {"hidden", true}};
  EXPECT_TRUE(eventually([&] { return p->js("return window.__qvScreens.at(-1);") == ok(usual); }, 20s))
      << p->js("return window.__qvScreens;").dump();
  const json seen = p->js("return window.__qvScreens ?? null;")["value"];
  json shown = json::array();
  for (const auto& s : seen)
    if (!s["screen"].is_null()) shown.push_back(s);
  ASSERT_FALSE(shown.empty()) << seen.dump();
  EXPECT_EQ(shown[0]["screen"], "opening") << seen.dump();
  // While the user could see it, it showed nothing but the opening screen.
  for (const auto& s : shown) {
    if (s["hidden"] == false) {
      EXPECT_EQ(s["screen"], "opening") << seen.dump();
    }
  }

  // Closed without a leave: the program ends.
  EXPECT_EQ(p->server_js(kCloseSoon), (json{{"ok", true}, {"value", true}}));
  EXPECT_EQ(p->wait_for_exit(20s), 0) << p->standard_error();
  EXPECT_TRUE(eventually(nothing_left));
}

// Forgetting an open server removes its record, its token and the active
// server; its window goes and, without a leave, so does the program. Without
// a token the server cannot be opened.
TEST_F(ServerWindow, ForgetAndAMissingToken) {
  auto p = start_program();
  open_and_wait(*p, kLookRu);
  EXPECT_NE(p->server_uri().value_or("").find("&style=graphite&brand=cocoa&theme=dark&motion=system&lang=ru"),
            std::string::npos);
  EXPECT_TRUE(p->snapshot("server", shots_dir() / "server-window-ru.png"));
  forget_and_expect_gone(*p);

  SetUp();
  ASSERT_TRUE(keyring_.remove("agent-token:" + id_).has_value());
  p = start_program();
  auto missing = p->invoke("server_open", "{serverId: " + json(id_).dump() + ", appearance: " + kLook + "}");
  EXPECT_EQ(missing["error"]["code"], "SERVER_TOKEN_MISSING") << missing.dump();
  EXPECT_TRUE(p->server_window().is_null());
  EXPECT_TRUE(eventually([&] { return p->main_visible() == true; }));
}

// Two servers whose ids give one label (the bed's server under a twin id that
// differs only in punctuation): two openings at once end with one window on
// one connection; with the twin forgotten, a third opening only brings that
// window forward; forgetting the server closes that very window.
TEST_F(ServerWindow, OneWindowPerServerWhateverTheListDoes) {
  std::string twin = id_;
  std::ranges::replace(twin, '.', '-');
  ASSERT_NE(twin, id_);
  std::ofstream(config_dir() / "servers.json") << "[" << record(id_) << "," << record(twin) << "]";
  ASSERT_TRUE(keyring_.set("agent-token:" + twin, SecretString(token_)).has_value());
  auto p = start_program(true);
  const std::string open = "server_open", args = "{serverId: " + json(id_).dump() + ", appearance: " + kLook + "}";
  const int codes = entry_code_requests();

  EXPECT_EQ(p->js("const open = async () => { " + invoke_script(open, args) + " };" +
                  "return await Promise.all([open(), open()]);"),
            ok(json::array({ok({{"url", nullptr}}), ok({{"url", nullptr}})})));
  ASSERT_TRUE(eventually([&] {
    return p->server_js("return document.getElementById('agent')?.textContent ?? null;") == ok("Quorvel agent 0.0.0");
  })) << p->standard_error();
  const std::string address = p->server_uri().value_or("");
  EXPECT_EQ(entry_code_requests(), codes + 1);
  EXPECT_EQ(Bed::ssh_connections(), 1);

  EXPECT_EQ(p->invoke("server_forget", "{serverId: " + json(twin).dump() + "}"), ok(nullptr));
  EXPECT_EQ(keyring_.get("agent-token:" + twin).value(), std::nullopt);
  EXPECT_EQ(p->invoke(open, args), ok({{"url", nullptr}}));
  EXPECT_EQ(entry_code_requests(), codes + 1);
  EXPECT_EQ(Bed::ssh_connections(), 1);
  EXPECT_EQ(p->server_uri().value_or(""), address);
  EXPECT_EQ(p->wait_for_exit(0ms), -1);

  forget_and_expect_gone(*p);
}

// Asked to start hidden, the program keeps a new server window hidden after
// its page has loaded and leaves "main" as it was; a second launch brings the
// server window forward.
TEST_F(ServerWindow, StartHiddenKeepsTheServerWindowHiddenUntilBroughtForward) {
  auto p = start_program(true);
  // "main" shown as the page's boot shows it, then the page asks to start hidden.
  ASSERT_EQ(p->invoke("plugin:window|show"), ok(nullptr));
  ASSERT_TRUE(eventually([&] { return p->main_visible() == true; }));
  ASSERT_EQ(p->invoke("app_start_hidden"), ok(nullptr));

  EXPECT_EQ(p->invoke("server_open", "{serverId: " + json(id_).dump() + ", appearance: " + kLook + "}"),
            ok({{"url", nullptr}}));
  ASSERT_TRUE(eventually([&] {
    return p->server_js(
               "return document.readyState === 'complete' && document.getElementById('agent')?.textContent;") ==
           ok("Quorvel agent 0.0.0");
  })) << p->standard_error();
  // The shell hears of the finished load a moment after the page is complete: watch a while.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(p->server_window()["visible"], false) << "after " << i * 100 << " ms";
    ASSERT_EQ(p->main_visible(), true);
    std::this_thread::sleep_for(100ms);
  }

  UserDirs second_dirs(fs::path(env_or_empty("QV_TEST_TMP")) / "second");
  RunningProgram second(second_dirs, false);
  EXPECT_EQ(second.wait_for_exit(30s), 0) << second.standard_error();
  EXPECT_TRUE(eventually([&] { return p->server_window()["visible"] == true; })) << p->server_window().dump();
  EXPECT_EQ(p->wait_for_exit(0ms), -1);
}

// The rest of a server's life through the main page of the real program: the
// agent updated from the site, the token lost, access recovered with the
// server password, the server opened again and forgotten.
TEST_F(ServerWindow, UpdateLostTokenRecoveryAndForget) {
  // The bed's agent goes back to the suite's version and token whatever happens here.
  struct Restore {
    ~Restore() { Bed::start_standin_agent(token_, "bed-password"); }
  } restore;
  auto p = start_program(true);
  const std::string server = json(id_).dump();

  const std::string agent = Bed::publish_agent("2.0.0");
  auto updated = p->invoke("server_update_agent", "{serverId: " + server + "}", 90s);
  ASSERT_EQ(updated["ok"], true) << updated.dump();
  EXPECT_EQ(updated["value"]["agentVersion"], "2.0.0");
  EXPECT_NE(slurp(config_dir() / "servers.json").find(R"("agentVersion": "2.0.0")"), std::string::npos);
  EXPECT_EQ(slurp(Bed::upper() / "opt/quorvel/quorvel-agent"), agent);

  ASSERT_TRUE(keyring_.remove("agent-token:" + id_).has_value());
  auto missing = p->invoke("server_open", "{serverId: " + server + ", appearance: " + kLook + "}");
  EXPECT_EQ(missing["error"]["code"], "SERVER_TOKEN_MISSING") << missing.dump();
  EXPECT_TRUE(p->server_window().is_null());

  const json target = {{"host", Bed::var("QV_BED_HOST")}, {"port", Bed::port()}, {"user", "root"}};
  const json auth = {{"method", "password"}, {"password", Bed::var("QV_BED_ROOT_PASSWORD")}};
  auto session = p->invoke("ssh_connect", json{{"target", target}, {"auth", auth}}.dump());
  ASSERT_EQ(session["ok"], true) << session.dump();
  const std::string session_id = json(session["value"]).dump();
  auto wrong = p->invoke("server_recover_access", "{sessionId: " + session_id + ", password: 'not-it'}");
  EXPECT_EQ(wrong["error"]["code"], "RECOVERY_FAILED") << wrong.dump();
  EXPECT_EQ(keyring_.get("agent-token:" + id_).value(), std::nullopt);
  auto recovered = p->invoke("server_recover_access", "{sessionId: " + session_id + ", password: 'bed-password'}", 60s);
  ASSERT_EQ(recovered["ok"], true) << recovered.dump();
  EXPECT_EQ(recovered["value"]["id"], id_);
  EXPECT_NE(keyring_.get("agent-token:" + id_).value(), std::nullopt);
  EXPECT_EQ(p->invoke("ssh_disconnect", "{sessionId: " + session_id + "}"), ok(nullptr));

  // The new token opens the server: the updated agent's page with a fresh code.
  open_and_wait(*p, kLookRu, "2.0.0");
  EXPECT_NE(p->server_uri().value_or("").find("/login?code="), std::string::npos);
  EXPECT_EQ(slurp(config_dir() / "active-server"), id_);

  forget_and_expect_gone(*p);
}

// A file dragged from another program and dropped on the server window, with
// real pointer events under a window manager, and a link to another origin
// dropped the same way: the page stays where it was (same address, same
// document, no new window, nothing asked of the agent). The same file reaches
// the page as a drop once the page asks for drops, so a refusal is not a drag
// that never arrived.
TEST_F(ServerWindow, ADroppedFileOrLinkLeavesThePageWhereItWas) {
  auto wm = start_window_manager();
  ASSERT_TRUE(wm);
  auto p = start_program(true);
  open_and_wait(*p);
  const std::string address = p->server_uri().value_or("");
  const std::string port = address.substr(17, address.find('/', 17) - 17);
  const auto server = visible_windows("^Quorvel$");
  ASSERT_EQ(server.size(), 1u);
  // Away from the drag source's window, which stays above the server window.
  const auto to = point_in(server[0], 0.7, 0.7);
  ASSERT_TRUE(to);

  const fs::path tmp(env_or_empty("QV_TEST_TMP"));
  std::ofstream(tmp / "drop-me.txt") << "a file dropped on the server window\n";
  std::unique_ptr<gchar, decltype(&g_free)> file(g_filename_to_uri((tmp / "drop-me.txt").c_str(), nullptr, nullptr),
                                                 &g_free);
  const fs::path source_log = tmp / "drag-source.log";
  // Drags `uri` from a fresh drag source onto the server window; false when
  // the page never saw it coming.
  auto drop = [&](const std::string& uri) {
    std::ofstream(source_log, std::ios::trunc).close();
    ChildProcess source({QV_DRAG_SOURCE, uri, source_log.string()});
    std::vector<std::string> window;
    if (!eventually([&] { return (window = visible_windows("^qv-drag-source$")).size() == 1; }, 30s)) return false;
    const auto from = point_in(window[0], 0.5, 0.5);
    const int before = p->server_js("return window.seen.dragover;").value("value", 0);
    return from && drag(*from, *to, [&] { return p->server_js("return window.seen.dragover;")["value"] > before; }) &&
           eventually([&] { return slurp(source_log).find("end") != std::string::npos; }, 30s);
  };

  // The page counts the drags' events without taking a drop; the marker tells
  // this document from a reloaded one.
  ASSERT_EQ(
      p->server_js("window.marker = 'before the drop'; window.seen = {dragenter: 0, dragover: 0, drop: 0};"
                   "for (const t of Object.keys(window.seen)) document.addEventListener(t, () => window.seen[t]++);"
                   "return true;"),
      ok(true));
  const int requests = agent_requests();
  for (const auto& uri : {std::string(file.get()), "http://localhost:" + port + "/login"}) {
    SCOPED_TRACE(uri);
    ASSERT_TRUE(drop(uri)) << slurp(source_log);
    EXPECT_NE(slurp(source_log).find("data"), std::string::npos)
        << "the window never took the address: " << slurp(source_log);
    // A navigation would take its time: watch a while.
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(p->server_uri().value_or(""), address) << "after " << i * 100 << " ms";
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(p->server_js("return [window.marker, document.getElementById('agent')?.textContent, window.seen.drop];"),
              ok(json::array({"before the drop", "Quorvel agent 0.0.0", 0})));
    EXPECT_EQ(visible_windows("^Quorvel$"), server);
    EXPECT_EQ(p->main_visible(), false);
    EXPECT_EQ(agent_requests(), requests);
  }
  EXPECT_TRUE(p->snapshot("server", shots_dir() / "server-window-after-drop.png"));
  // The whole display, the drag source's window over the server window.
  ChildProcess source({QV_DRAG_SOURCE, file.get(), source_log.string()});
  ASSERT_TRUE(eventually([&] { return visible_windows("^qv-drag-source$").size() == 1; }, 30s));
  EXPECT_EQ(
      run_process({"import", "-window", "root", (shots_dir() / "server-window-drop-display.png").string()}).exit_code,
      0);
  source.kill();

  // Control: the same file reaches a page that takes drops (its address
  // itself WebKit keeps from the page).
  ASSERT_EQ(p->server_js("document.addEventListener('dragover', e => e.preventDefault());"
                         "document.addEventListener('drop', e => { e.preventDefault();"
                         "  window.dropped = [...e.dataTransfer.types]; });"
                         "return true;"),
            ok(true));
  ASSERT_TRUE(drop(file.get())) << slurp(source_log);
  json dropped;
  EXPECT_TRUE(
      eventually([&] { return (dropped = p->server_js("return window.dropped ?? [];"))["value"].size() > 0; }, 30s))
      << p->server_js("return window.seen;").dump() << slurp(source_log);
  EXPECT_TRUE(std::ranges::count(dropped["value"], "text/uri-list") == 1) << dropped.dump();
  EXPECT_NE(slurp(source_log).find("data"), std::string::npos) << slurp(source_log);
  EXPECT_EQ(p->server_uri().value_or(""), address);
  EXPECT_EQ(p->server_js("return [window.marker, window.seen.drop];"), ok(json::array({"before the drop", 1})));
}

// No process the program started while a server is open, the server window's
// web process among them, holds the program's SSH connection or the forward's
// sockets (one that did kept a closed connection half open while it ran).
TEST_F(ServerWindow, StartedProcessesHoldNoConnectionOfTheProgram) {
  auto p = start_program();
  open_and_wait(*p);
  const auto tcp = tcp_sockets();
  std::map<int, Descriptor> connections;
  for (const auto& [fd, d] : descriptors_of(p->pid()))
    if (tcp.contains(d.target)) connections.emplace(fd, d);
  EXPECT_GE(connections.size(), 2u) << "the SSH connection and the forward's listener at least";
  for (const auto& [fd, d] : connections)
    EXPECT_TRUE(d.cloexec) << "descriptor " << fd << " (" << d.target << ") stays open in a started process";
  const auto children = children_of(p->pid());
  EXPECT_FALSE(children.empty()) << "the web processes";
  for (pid_t child : children)
    for (const auto& [fd, d] : descriptors_of(child))
      for (const auto& [ours, mine] : connections)
        EXPECT_NE(d.target, mine.target) << "process " << child << " holds the program's descriptor " << ours;
}

// Each way the agent can fail an opening gives its code and leaves no entry,
// no forward and no SSH connection behind.
TEST_F(ServerWindow, UntrustedAnswersLeaveNothingOpen) {
  CommandRegistry registry;
  auto states = std::make_shared<ManagedState>();
  ASSERT_TRUE(app::manage_command_states(*states).has_value());
  app::register_application_commands(registry);
  auto servers = states->get<ServerState>();
  servers->agent_deadlines = AgentDeadlines{2s, 4s};
  struct NoWindows final : CommandHost {
    void send_on_channel(std::uint64_t, const std::string&, const Json&) override {}
    void emit(std::string_view, const Json&) override {}
    void emit_to(std::string_view, std::string_view, const Json&) override {}
  };
  auto host = std::make_shared<NoWindows>();
  auto open = [&] {
    return registry.invoke(
        Call("server_open", "main", Json{{"serverId", id_}, {"appearance", Json::object()}}, states, host));
  };

  const std::pair<std::string, std::string> cases[] = {
      {R"({"endpoints":{"/api/v1/entry-code":{"status":401,"body":"{}"}}})", "SERVER_TOKEN_REJECTED"},
      {R"({"endpoints":{"/api/v1/entry-code":{"status":404,"body":""}}})", "SERVER_AGENT_TOO_OLD"},
      {R"({"endpoints":{"/api/v1/entry-code":{"status":500,"body":"{\"code\":\"x\"}"}}})", "SERVER_AGENT_SILENT"},
      {R"({"endpoints":{"/api/v1/entry-code":{"status":200,"body":"{\"code\":5}"}}})", "SERVER_AGENT_SILENT"},
      {R"({"endpoints":{"/api/v1/entry-code":{"status":200,"body":"<html>"}}})", "SERVER_AGENT_SILENT"},
      {R"({"endpoints":{"/api/v1/health":{"status":500,"body":"{}"}}})", "SERVER_AGENT_SILENT"},
      {R"({"endpoints":{"/api/v1/health":{"status":401,"body":"{}"}}})", "SERVER_AGENT_SILENT"},
      {R"({"silent":true})", "SERVER_AGENT_SILENT"},
      // Everything answers: only the window cannot be made here.
      {"{}", "SERVER_WINDOW_FAILED"},
  };
  for (const auto& [knob, code] : cases) {
    SCOPED_TRACE(knob);
    Bed::knob("agent.json", knob);
    auto r = open();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error()["code"], code) << r.error().dump();
    {
      std::lock_guard lock(servers->open_servers_lock);
      EXPECT_TRUE(servers->open_servers.empty());
    }
    EXPECT_TRUE(eventually(nothing_left)) << Bed::ssh_connections();
  }
  EXPECT_FALSE(fs::exists(config_dir() / "active-server"));

  // Not HTTP at all: something else listens on the agent's port.
  Bed::knob("agent.json", "{}\n");
  ASSERT_EQ(
      Bed::exec("systemctl stop quorvel-agent; setsid python3 -c 'import socket\n"
                "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); "
                "s.bind((\"127.0.0.1\",7447)); s.listen()\n"
                "while True:\n c,_=s.accept(); c.recv(65536); c.sendall(b\"SSH-2.0-not-an-agent\\r\\n\"); c.close()' "
                ">/dev/null 2>&1 < /dev/null & echo $! > /run/qvbed/not-an-agent.pid; sleep 0.5"),
      0);
  auto r = open();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error()["code"], "SERVER_AGENT_SILENT");
  EXPECT_TRUE(eventually(nothing_left));
  ASSERT_EQ(Bed::exec("kill \"$(cat /run/qvbed/not-an-agent.pid)\"; sleep 0.3; systemctl start quorvel-agent"), 0);

  // No token, no trusted key, no record.
  ASSERT_TRUE(keyring_.remove("agent-token:" + id_).has_value());
  EXPECT_EQ(open().error()["code"], "SERVER_TOKEN_MISSING");
  auto unknown = registry.invoke(
      Call("server_open", "main", Json{{"serverId", "x:22"}, {"appearance", Json::object()}}, states, host));
  EXPECT_EQ(unknown.error()["code"], "SERVER_NOT_FOUND");
  auto guarded = registry.invoke(
      Call("server_open", "server-x", Json{{"serverId", id_}, {"appearance", Json::object()}}, states, host));
  EXPECT_EQ(guarded.error()["code"], "COMMAND_NOT_FOR_PAGE");
  auto bad =
      registry.invoke(Call("server_open", "main", Json{{"serverId", id_}, {"appearance", "dark"}}, states, host));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().is_string()) << bad.error().dump();
  EXPECT_TRUE(eventually(nothing_left));
}

// What the agent's page keeps (local storage, a cookie, a database, a cached
// answer) lives only as long as its window; "main" keeps its local storage
// across starts.
TEST_F(ServerWindow, TheAgentsPageLeavesNothingOnDisk) {
  const std::string marker = "left-by-the-agent-page-" + std::to_string(::getpid());
  auto p = start_program(true);
  ASSERT_EQ(p->js("localStorage.setItem('qvr.kept', 'kept by main'); return true;"), ok(true));
  open_and_wait(*p);
  const std::string keep = R"(
    localStorage.setItem('left', marker);
    document.cookie = 'left=' + marker + '; max-age=86400';
    await new Promise((done, failed) => {
      const r = indexedDB.open('left', 1);
      r.onupgradeneeded = () => r.result.createObjectStore('s');
      r.onerror = failed;
      r.onsuccess = () => {
        const t = r.result.transaction('s', 'readwrite');
        t.objectStore('s').put(marker, 'k');
        t.oncomplete = done;
        t.onerror = failed;
      };
    });
    const cached = await fetch('/bench/a0.js?' + marker);
    return [localStorage.getItem('left'), document.cookie, cached.headers.get('cache-control')];)";
  ASSERT_EQ(p->server_js("const marker = " + json(marker).dump() + ";" + keep),
            ok(json::array({marker, "left=" + marker, "max-age=600"})));
  EXPECT_EQ(p->server_js(kCloseSoon), ok(true));
  ASSERT_EQ(p->wait_for_exit(20s), 0) << p->standard_error();
  EXPECT_EQ(files_holding(marker), std::vector<fs::path>{});

  p = start_program(true);
  EXPECT_EQ(p->js("return localStorage.getItem('qvr.kept');"), ok("kept by main"));
  open_and_wait(*p);
  EXPECT_EQ(p->server_js("return [localStorage.getItem('left'), document.cookie];"), ok(json::array({nullptr, ""})));
  EXPECT_EQ(p->server_js(kCloseSoon), ok(true));
  EXPECT_EQ(p->wait_for_exit(20s), 0) << p->standard_error();
  EXPECT_TRUE(eventually(nothing_left));
}

}  // namespace
}  // namespace qv::test
