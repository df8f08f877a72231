// The page bridge end to end: real windows and pages under Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <vector>

#include "app/startup_watchdog.hpp"
#include "commands/servers/state.hpp"
#include "integration/shell/gui_support.hpp"
#include "integration/shell/http_server.hpp"
#include "support/freed_blocks.hpp"

namespace qv::test {
namespace {

// Global because the test_count handler captures nothing; tests compare its value before and after
// calls to see whether a command ran.
std::atomic<int> g_count{0};

// Loads /app.js and also holds an inline script, so PolicyBlocksInlineScriptsAndServesFiles can
// tell which of the two ran.
const char* kIndex =
    "<!doctype html><html><head><script src=\"/app.js\"></script>"
    "<script>window.inlineRan = true;</script></head><body>main page</body></html>";

app::RunOptions options() {
  app::RunOptions o;
  o.args = {"quorvel"};
  o.plugins = false;
  // The watchdog delay is 600 seconds.
  o.watchdog_delay = std::chrono::seconds(600);  // out of the way unless a test wants it
  o.assets = pages({{"/index.html", {"text/html", kIndex}},
                    {"/app.js", {"text/javascript", "window.servedRan = true;"}},
                    {"/panel.html", {"text/html", "<!doctype html><html><body>panel</body></html>"}}});
  // test_count runs inline and returns the incremented counter; test_echo runs as a task and
  // returns its arguments; test_stream sends "count" messages {n: i} on its onEvent channel, then
  // answers with the count.
  o.extra_commands = [](CommandRegistry& r) {
    r.add("test_count", CommandMode::Inline, [](const Call&) -> Answer { return Json(++g_count); });
    r.add("test_echo", CommandMode::Task, [](const Call& c) -> Answer { return c.args(); });
    r.add("test_stream", CommandMode::Task, [](const Call& c) -> Answer {
      auto ch = c.channel("onEvent");
      // A missing or malformed channel or count is returned as the command's own refusal, before
      // any message is sent.
      if (!ch) return std::unexpected(ch.error());
      auto n = c.arg<std::uint32_t>("count");
      if (!n) return std::unexpected(n.error());
      for (std::uint32_t i = 0; i < *n; ++i) ch->send(Json{{"n", i}});
      return Json(*n);
    });
  };
  // Grants these keys to "main", including a case-changed name, a name with a trailing space and
  // unknown plugin names. Their "not found" texts in UnknownNamesAndBadArgumentsGetTheShellsTexts
  // therefore come from lookup, while the ungranted "tray_lunch" gets the permission text.
  o.extra_grants = [](context::PermissionTable& t) {
    for (auto key : {"test_count", "test_echo", "test_stream", "Tray_launch", "tray_launch ", "plugin:nope|x",
                     "plugin:window|no_such_command"})
      t.grant(key, context::Grant{std::nullopt, {"main"}});
  };
  return o;
}

class Bridge : public ::testing::Test {
 protected:
  // Each test waits until the main page has loaded, so page calls from "main" can run at once.
  void SetUp() override {
    app::set_start_hidden(false);
    auto built = app::build_application(options());
    ASSERT_TRUE(built) << built.error();
    application.emplace(std::move(*built));
    ASSERT_TRUE(app().start());
    ASSERT_TRUE(wait_for_page(app(), "main"));
  }
  shell::App& app() { return application->app(); }
  // Opens a hidden window on the app's own scheme and waits for its page to load.
  void open_local(const std::string& label, const std::string& page) {
    shell::WindowOptions o;
    o.label = label;
    o.url = "quorvel://localhost/" + page;
    o.visible = false;
    ASSERT_TRUE(app().create_window(o));
    ASSERT_TRUE(wait_for_page(app(), label));
  }
  std::optional<app::Application> application;
};

// The shape of a page call refused with a plain text error.
Json rejected(const std::string& text) { return Json{{"ok", false}, {"error", text}}; }

// Page answers come back with the page's own key order; compare as sets.
nlohmann::json plain(const Json& j) { return nlohmann::json::parse(j.dump()); }
#define EXPECT_JSON(a, b) EXPECT_EQ(plain(a), plain(b))

TEST_F(Bridge, PageCallPassesKeyAndPermissionsAndAnswersOnce) {
  int before = g_count;
  // page_invoke answers {ok, value}; the counter advances by exactly one.
  EXPECT_JSON(page_invoke(app(), "main", "test_count", "{}"), (Json{{"ok", true}, {"value", before + 1}}));
  // Application commands behind the dispatcher: inline and as a task.
  auto launch = page_invoke(app(), "main", "tray_launch", "{}");
  EXPECT_EQ(launch["value"]["minimized"], false);
  EXPECT_JSON(page_invoke(app(), "main", "test_echo", "{a: [1, 'x'], b: null}"),
              (Json{{"ok", true}, {"value", {{"a", {1, "x"}}, {"b", nullptr}}}}));
  // An application command's own refusal comes back as a structured error with code and message.
  EXPECT_JSON(page_invoke(app(), "main", "app_update_install", "{requested: '1.0'}"),
              (Json{{"ok", false},
                    {"error", {{"code", "APP_UPDATE_NONE"}, {"message", "новой версии для этой платформы нет"}}}}));
}

TEST_F(Bridge, MessagesWithoutTheKeyRunNothing) {
  int before = g_count;
  // Calls without a key, with a wrong key, with an empty key, not JSON, a number, and an object
  // instead of a string. Every one must be refused with "invalid call message", and the counter
  // must not move.
  for (const char* message :
       {"JSON.stringify({cmd: 'test_count', args: {}})", "JSON.stringify({key: 'x', cmd: 'test_count', args: {}})",
        "JSON.stringify({key: '', cmd: 'test_count'})", "'not json'", "42", "({cmd: 'test_count'})"}) {
    auto r = run_js(app(), "main",
                    std::string("try { return {ok: true, value: JSON.parse(await "
                                "window.webkit.messageHandlers.quorvel.postMessage(") +
                        message + "))}; } catch (e) { return {ok: false, error: String(e)}; }",
                    std::chrono::seconds(5));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["ok"], true) << message;
    EXPECT_EQ((*r)["value"]["ok"], false) << message;
    EXPECT_TRUE((*r)["value"]["error"].get<std::string>().starts_with("invalid call message")) << (*r).dump();
  }
  EXPECT_EQ(g_count, before);
  // The key is nowhere on the page's global object.
  auto leak = run_js(app(), "main", "return JSON.stringify(Object.getOwnPropertyNames(window.__QUORVEL__));");
  ASSERT_TRUE(leak);
  // Checks that none of the own property names of window.__QUORVEL__ contains "key".
  EXPECT_EQ(leak->get<std::string>().find("key"), std::string::npos);
}

TEST_F(Bridge, PermissionTablesDecidePerWindowAndOrigin) {
  open_local("tray-panel", "panel.html");
  // The tray panel is refused ssh_connect and window closing, but may listen for events.
  EXPECT_JSON(page_invoke(app(), "tray-panel", "ssh_connect", "{}"),
              rejected("Command ssh_connect not allowed by ACL"));
  EXPECT_JSON(page_invoke(app(), "tray-panel", "plugin:window|close", "{}"),
              rejected("Command plugin:window|close not allowed by ACL"));
  EXPECT_JSON(page_invoke(app(), "tray-panel", "plugin:event|listen", "{event: 'x', handler: 1}")["ok"], true);

  HttpServer agent("<!doctype html><html><body>agent</body></html>");
  shell::WindowOptions o;
  o.label = "server-127-0-0-1-22";
  o.url = "http://127.0.0.1:" + std::to_string(agent.port()) + "/login?code=abc";
  o.visible = false;
  ASSERT_TRUE(app().create_window(o));
  ASSERT_TRUE(wait_for_page(app(), o.label));
  auto servers = app().states().get<ServerState>();
  ASSERT_TRUE(servers);
  EXPECT_JSON(page_invoke(app(), o.label, "server_leave", "{}"), (Json{{"ok", true}, {"value", nullptr}}));
  // The flag is reset so the later check sees whether the localhost window's refused call set it
  // again.
  EXPECT_TRUE(servers->leave_requested.exchange(false));
  EXPECT_JSON(page_invoke(app(), o.label, "plugin:window|is_maximized", "{}"), (Json{{"ok", true}, {"value", false}}));
  for (const char* cmd : {"get_appearance", "plugin:window|show", "ssh_connect", "plugin:event|listen", "test_count"})
    EXPECT_JSON(page_invoke(app(), o.label, cmd, "{}"),
                rejected(std::string("Command ") + cmd + " not allowed by ACL"));

  // The same agent page under "localhost" is not the granted address.
  shell::WindowOptions named = o;
  named.label = "server-localhost-22";
  named.url = "http://localhost:" + std::to_string(agent.port()) + "/";
  ASSERT_TRUE(app().create_window(named));
  ASSERT_TRUE(wait_for_page(app(), named.label));
  EXPECT_JSON(page_invoke(app(), named.label, "server_leave", "{}"),
              rejected("Command server_leave not allowed by ACL"));
  EXPECT_FALSE(servers->leave_requested.load());
}

// The texts of page calls as the native side receives them, per window: what
// a page's own script could give away.
class ReceivedCalls {
 public:
  // Installs a GLib emission hook on WebKit's user content manager signal for script messages with
  // replies. Every string message from any window is recorded with the manager that received it,
  // until destruction removes the hook.
  ReceivedCalls()
      : signal_(g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER)),
        hook_(g_signal_add_emission_hook(signal_, 0, record, this, nullptr)) {}
  ~ReceivedCalls() { g_signal_remove_emission_hook(signal_, hook_); }

  // The invoke key of the last call made from the window's page.
  std::string last_key(shell::App& app, const std::string& label) const {
    // Maps the window to its view's content manager, then scans newest first; returns an empty
    // string if that window sent nothing.
    auto* manager = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(app.webview(label)));
    for (auto it = texts_.rbegin(); it != texts_.rend(); ++it)
      if (it->first == manager) return Json::parse(it->second).at("key").get<std::string>();
    return {};
  }

 private:
  static gboolean record(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    auto* self = static_cast<ReceivedCalls*>(data);
    // values[0] is the emitting manager and values[1] the message; messages that are not strings
    // are not recorded.
    auto* value = JSC_VALUE(g_value_get_object(&values[1]));
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      self->texts_.emplace_back(g_value_get_object(&values[0]), text);
      g_free(text);
    }
    // A GLib emission hook that returns FALSE is removed, so TRUE keeps it recording.
    return TRUE;
  }

  guint signal_;
  gulong hook_;
  std::vector<std::pair<void*, std::string>> texts_;
};

TEST_F(Bridge, AKeyCallsOnlyForItsOwnWindow) {
  open_local("tray-panel", "panel.html");
  HttpServer agent("<!doctype html><html><body>agent</body></html>");
  shell::WindowOptions o;
  o.label = "server-127-0-0-1-22";
  o.url = "http://127.0.0.1:" + std::to_string(agent.port()) + "/";
  o.visible = false;
  ASSERT_TRUE(app().create_window(o));
  ASSERT_TRUE(wait_for_page(app(), o.label));

  ReceivedCalls seen;
  std::map<std::string, std::string> keys;
  for (const std::string& label : std::vector<std::string>{"main", "tray-panel", o.label}) {
    page_invoke(app(), label, "plugin:window|is_maximized", "{}");  // the key is read before the permissions
    keys[label] = seen.last_key(app(), label);
    // Each window's key is 20 characters, and the three keys differ from one another.
    ASSERT_EQ(keys[label].size(), 20u) << label;
  }
  EXPECT_NE(keys["main"], keys["tray-panel"]);
  EXPECT_NE(keys["main"], keys[o.label]);
  EXPECT_NE(keys["tray-panel"], keys[o.label]);

  // Posts a hand-built call text straight to the message handler, as a page script could, with the
  // key of any window. A failed script run returns its error as the result.
  auto post = [&](const std::string& from, const std::string& key, const std::string& cmd) {
    std::string text = Json{{"key", key}, {"cmd", cmd}, {"args", Json::object()}}.dump();
    auto r = run_js(
        app(), from,
        "return JSON.parse(await window.webkit.messageHandlers.quorvel.postMessage(" + Json(text).dump() + "));");
    return r ? *r : Json(r.error());
  };
  const Json wrong_key = rejected("invalid call message: missing or wrong invoke key");
  int before = g_count;
  // A key from another window is refused with the wrong-key text, both for test_count and for
  // window commands. The counter shows that nothing ran.
  EXPECT_JSON(post("main", keys[o.label], "test_count"), wrong_key);
  EXPECT_JSON(post("main", keys["tray-panel"], "test_count"), wrong_key);
  EXPECT_JSON(post("tray-panel", keys["main"], "plugin:window|is_maximized"), wrong_key);
  EXPECT_JSON(post(o.label, keys["main"], "plugin:window|is_maximized"), wrong_key);
  EXPECT_EQ(g_count, before);
  // Each key still calls for its own window.
  EXPECT_JSON(post("main", keys["main"], "test_count"), (Json{{"ok", true}, {"value", before + 1}}));
  EXPECT_JSON(post(o.label, keys[o.label], "plugin:window|is_maximized"), (Json{{"ok", true}, {"value", false}}));
}

TEST_F(Bridge, APasswordLeavesNoCopyInFreedMemory) {
  // Built by the page from pieces, so that no text of the test holds it whole;
  // long enough that every buffer it passes through is on the heap and grows.
  std::string password;
  // 23 characters repeated six times, 138 in all. The page builds the same text through join('~')
  // and repeat(6).
  for (int i = 0; i < 6; ++i) password += "Zq8~wB~password~of~test";
  const char* args =
      "{target: {host: '127.0.0.1', port: 22, user: 'u'}, auth: {method: 'password', password: "
      "['Zq8', 'wB', 'password', 'of', 'test'].join('~').repeat(6)}}";
  {
    FreedBlockWatch watch(password);
    auto r = page_invoke(app(), "main", "ssh_connect", args);
    // The call must be refused with SSH_HOST_NOT_TRUSTED. After the wait, the watch must report no
    // hits for the password.
    EXPECT_EQ(r["error"]["code"], "SSH_HOST_NOT_TRUSTED") << r.dump();
    pump_for(std::chrono::milliseconds(300));  // the task drops its call on its worker after the answer
    EXPECT_EQ(watch.hits(), 0u);
  }
}

TEST_F(Bridge, UnknownNamesAndBadArgumentsGetTheShellsTexts) {
  // Names are matched exactly: a changed case or a trailing space is not found, and the second
  // text keeps that space.
  EXPECT_JSON(page_invoke(app(), "main", "Tray_launch", "{}"), rejected("Command Tray_launch not found"));
  EXPECT_JSON(page_invoke(app(), "main", "tray_launch ", "{}"), rejected("Command tray_launch  not found"));
  EXPECT_JSON(page_invoke(app(), "main", "tray_lunch", "{}"), rejected("Command tray_lunch not allowed by ACL"));
  // An unknown plugin is reported by plugin name; an unknown command of a known plugin by command
  // name.
  EXPECT_JSON(page_invoke(app(), "main", "plugin:nope|x", "{}"), rejected("plugin nope not found"));
  EXPECT_JSON(page_invoke(app(), "main", "plugin:window|no_such_command", "{}"),
              rejected("Command no_such_command not found"));
  // A missing required key and an argument of the wrong type are refused with the shell's texts,
  // while null is accepted for the optional "startup".
  EXPECT_JSON(page_invoke(app(), "main", "app_update_install", "{}"),
              rejected("command app_update_install missing required key requested"));
  auto wrong = page_invoke(app(), "main", "app_update_check", "{startup: 'yes'}");
  EXPECT_EQ(wrong["ok"], false);
  EXPECT_TRUE(wrong["error"].get<std::string>().starts_with("invalid args `startup` for command `app_update_check`"))
      << wrong.dump();
  EXPECT_JSON(page_invoke(app(), "main", "app_update_check", "{startup: null}"),
              (Json{{"ok", true}, {"value", nullptr}}));
  // An object that merely looks like a channel, and an event name with a space and "!", are both
  // refused.
  EXPECT_JSON(page_invoke(app(), "main", "test_stream", "{onEvent: {'$channel': 'x'}, count: 1}")["ok"], false);
  EXPECT_JSON(page_invoke(app(), "main", "plugin:event|listen", "{event: 'bad name!', handler: 1}")["ok"], false);
}

TEST_F(Bridge, HugeAndDeeplyNestedArgumentsAreRefusedWhole) {
  int before = g_count;
  // Arrays nested 5000 deep and a 17 MiB string are both refused as invalid messages before any
  // command runs. A 1 MiB string passes, so the size limit lies between the two.
  auto deep = page_invoke(app(), "main", "test_count", "JSON.parse('['.repeat(5000) + ']'.repeat(5000))");
  EXPECT_EQ(deep["ok"], false);
  EXPECT_TRUE(deep["error"].get<std::string>().starts_with("invalid call message")) << deep.dump();
  auto huge = page_invoke(app(), "main", "test_count", "{blob: 'x'.repeat(17 * 1024 * 1024)}");
  EXPECT_EQ(huge["ok"], false);
  EXPECT_TRUE(huge["error"].get<std::string>().starts_with("invalid call message")) << huge.dump().substr(0, 200);
  EXPECT_EQ(g_count, before);
  // A large argument within bounds passes.
  auto big = page_invoke(app(), "main", "test_echo", "{blob: 'y'.repeat(1024 * 1024)}");
  ASSERT_EQ(big["ok"], true);
  EXPECT_EQ(big["value"]["blob"].get<std::string>().size(), 1024u * 1024u);
}

TEST_F(Bridge, ChannelDeliversThousandMessagesInOrderBeforeTheAnswer) {
  // All 1000 messages must reach the channel, in order, before the invoke promise resolves with
  // the count.
  auto r = run_js(app(), "main", R"(
    const got = [];
    const ch = new window.__QUORVEL__.Channel();
    ch.onmessage = (m) => got.push(m.n);
    const answer = await window.__QUORVEL__.invoke('test_stream', {onEvent: ch, count: 1000});
    const inOrder = got.every((n, i) => n === i);
    return {answer, count: got.length, inOrder};
  )");
  ASSERT_TRUE(r) << r.error();
  EXPECT_JSON(*r, (Json{{"answer", 1000}, {"count", 1000}, {"inOrder", true}}));
}

TEST_F(Bridge, EventsReachOnlyWindowsThatListen) {
  open_local("tray-panel", "panel.html");
  // "main" listens for "test-ping" and "other"; the tray panel listens only for "other".
  const char* listen = R"(
    window.got = [];
    window.unlistenPing = await window.__QUORVEL__.event.listen('test-ping', (e) => window.got.push([e.event, e.payload]));
    await window.__QUORVEL__.event.listen('other', (e) => window.got.push([e.event, e.payload]));
    return true;)";
  ASSERT_TRUE(run_js(app(), "main", listen));
  ASSERT_TRUE(run_js(app(), "tray-panel", R"(
    window.got = [];
    await window.__QUORVEL__.event.listen('other', (e) => window.got.push([e.event, e.payload]));
    return true;)"));

  app().emit("test-ping", Json{{"from", "native"}});
  app().emit_to("tray-panel", "test-ping", 1);  // the panel does not listen for it
  ASSERT_TRUE(run_js(app(), "tray-panel",
                     "await window.__QUORVEL__.event.emitTo('main', 'test-ping', 'from panel'); return 1;"));
  ASSERT_TRUE(run_js(app(), "tray-panel", "await window.__QUORVEL__.event.emit('other', 2); return 1;"));
  pump_for(std::chrono::milliseconds(300));
  auto main_got = run_js(app(), "main", "return window.got;");
  auto panel_got = run_js(app(), "tray-panel", "return window.got;");
  // Main gets the native broadcast, the panel's emitTo and the "other" broadcast. The panel gets
  // only "other": the native emit_to of "test-ping" to it is not delivered, since it does not
  // listen for that event.
  EXPECT_EQ(*main_got, Json::parse(R"([["test-ping",{"from":"native"}],["test-ping","from panel"],["other",2]])"));
  EXPECT_EQ(*panel_got, Json::parse(R"([["other",2]])"));

  // After unlistening, a new "test-ping" broadcast must leave main's count at 3.
  ASSERT_TRUE(run_js(app(), "main", "await window.unlistenPing(); return 1;"));
  app().emit("test-ping", 3);
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(run_js(app(), "main", "return window.got.length;").value(), 3);
}

TEST_F(Bridge, PolicyBlocksInlineScriptsAndServesFiles) {
  // The served script ran and the inline one did not.
  auto r = run_js(app(), "main", "return [window.servedRan === true, window.inlineRan === undefined];");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse("[true,true]"));
}

TEST_F(Bridge, SchemePathsAreDecodedAndFallBackToTheMainPage) {
  auto fetch = [&](const std::string& path) {
    return run_js(app(), "main",
                  "try { const r = await fetch(" + Json(path).dump() +
                      "); return [r.status, r.headers.get('content-type'), (await r.text()).slice(0, 40)]; } "
                      "catch (e) { return 'failed'; }");
  };
  EXPECT_EQ(fetch("/app.js").value(), Json::parse(R"([200,"text/javascript","window.servedRan = true;"])"));
  // Percent-escapes are decoded ("%61" is "a"), and "/panel" without an extension serves
  // panel.html.
  EXPECT_EQ(fetch("/%61pp.js").value(), Json::parse(R"([200,"text/javascript","window.servedRan = true;"])"));
  EXPECT_EQ(fetch("/panel").value()[2], "<!doctype html><html><body>panel</body><");
  // Paths climbing out of the root, plain or escaped, and unknown paths all get a 200 with the
  // main page.
  for (const char* p : {"/../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/nothing/here/"})
    EXPECT_EQ(fetch(p).value(), Json::array({200, "text/html", std::string(kIndex).substr(0, 40)})) << p;
  // An escaped NUL or a broken escape names no path at all.
  for (const char* p : {"/a%00b", "/a%zzb"}) EXPECT_EQ(fetch(p).value(), "failed") << p;
}

// Navigation from main to an http page or a file URL leaves it on its own index page, and
// window.open from the page returns null without making a window.
TEST_F(Bridge, MainRefusesNavigationAwayFromTheScheme) {
  HttpServer elsewhere("<!doctype html><html><body>elsewhere</body></html>");
  for (std::string target :
       {"http://127.0.0.1:" + std::to_string(elsewhere.port()) + "/", std::string("file:///etc/hostname")}) {
    ASSERT_TRUE(run_js(app(), "main", "window.location.href = " + Json(target).dump() + "; return 1;"));
    pump_for(std::chrono::milliseconds(500));
    EXPECT_STREQ(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(app().webview("main"))), "quorvel://localhost/index.html")
        << target;
  }
  EXPECT_EQ(run_js(app(), "main", "return window.open('quorvel://localhost/panel.html') === null;").value(), true);
  EXPECT_EQ(app().window_labels(), std::vector<std::string>{"main"});
}

TEST_F(Bridge, WindowCommandsActOnTheCallingWindow) {
  EXPECT_EQ(app().window_visible("main"), false);
  // The window is the calling page's own: the "other" label in the arguments does not change which
  // window is shown.
  EXPECT_JSON(page_invoke(app(), "main", "plugin:window|show", "{label: 'other'}"),
              (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(app().window_visible("main"), true);
  EXPECT_JSON(page_invoke(app(), "main", "plugin:window|is_visible", "{}")["value"], true);
  EXPECT_EQ(run_js(app(), "main", "return window.__QUORVEL__.window.label;").value(), "main");
}

}  // namespace
}  // namespace qv::test
