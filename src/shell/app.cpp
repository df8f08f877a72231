/*
 * Builds and runs the GTK and WebKit shell. build() initialises GTK, claims the main thread,
 * composes the content policy and creates one web context that serves the embedded scheme. start()
 * creates the configured windows, runs the setup hook and delivers Ready, and run() turns the GLib
 * loop until exit_code is set. Every GTK callback carries a heap SignalContext with a weak App
 * pointer and the window label, so a callback that fires after the App or the window is gone does
 * nothing. Calls from other threads reach the main thread through ask_main, ask_window and
 * on_main, and outgoing messages are batched per window in an outbox.
 */
#include "shell/app.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <future>

#include "json/writer.hpp"
#include "shell/app_core.hpp"
#include "shell/bridge_script.hpp"
#include "shell/invoke_key.hpp"
#include "shell/main_thread.hpp"
#include "state/dirs.hpp"

namespace qv::shell {

namespace {

// The view is copied into a std::string because gdk_rgba_parse needs a NUL-terminated C string.
bool parse_colour(std::string_view text, GdkRGBA& out) {
  if (text.empty()) return false;
  return gdk_rgba_parse(&out, std::string(text).c_str());
}

// "scheme://host[:port]" of an address, empty when it has none.
std::string origin_of(const char* uri) {
  if (!uri) return {};
  GUriPtr u(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!u) return {};
  std::string o = g_uri_get_scheme(u.get());
  o += "://";
  if (const char* h = g_uri_get_host(u.get())) o += h;
  // g_uri_get_port gives -1 when the address names no port, so only an explicit port is appended.
  if (g_uri_get_port(u.get()) > 0) o += fmt::format(":{}", g_uri_get_port(u.get()));
  for (auto& c : o) c = g_ascii_tolower(c);
  return o;
}

std::string scheme_of(const char* uri) {
  if (!uri) return {};
  const char* s = g_uri_peek_scheme(uri);
  return s ? s : "";
}

bool is_loopback_http(const char* uri) {
  GUriPtr u(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  if (!u) return false;
  return g_strcmp0(g_uri_get_scheme(u.get()), "http") == 0 &&
         (g_strcmp0(g_uri_get_host(u.get()), "127.0.0.1") == 0 || g_strcmp0(g_uri_get_host(u.get()), "localhost") == 0);
}

// Copied to the heap for each connection. The label is looked up again on every call because the
// window may already have been removed from the map.
struct SignalContext {
  std::weak_ptr<App> app;
  std::string label;
  App::Core* core() const {
    auto a = app.lock();
    return a ? &core_of(*a) : nullptr;
  }
  Window* window() const {
    auto* c = core();
    return c ? c->find(label) : nullptr;
  }
};

// Destroy notifier passed to g_signal_connect_data. Each connection frees its own SignalContext
// copy when the handler is disconnected or its instance finalised.
void free_signal_context(gpointer data, GClosure*) { delete static_cast<SignalContext*>(data); }

template <class F>
void connect(gpointer instance, const char* signal, F callback, const SignalContext& ctx) {
  g_signal_connect_data(instance, signal, G_CALLBACK(callback), new SignalContext(ctx), free_signal_context,
                        GConnectFlags(0));
}

// Returning TRUE tells WebKit that the reply is taken care of. When the window is gone, the reply
// must still be answered, here with an error.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* ctx = static_cast<SignalContext*>(data);
  auto app = ctx->app.lock();
  Window* w = app ? core_of(*app).find(ctx->label) : nullptr;
  if (!w) {
    webkit_script_message_reply_return_error_message(reply, "window is gone");
    return TRUE;
  }
  handle_page_message(core_of(*app), *w, value, reply);
  return TRUE;
}

// Returning FALSE leaves the decision to WebKit's default handling. Calling ignore and returning
// TRUE blocks the action. Requests to open a new window are always refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  Window* w = static_cast<SignalContext*>(data)->window();
  if (!w) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A window with its own navigation filter is decided by that filter alone. A null address is
    // refused.
    if (w->allow_navigation) {
      if (uri && w->allow_navigation(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (origin_of(uri) == w->origin) return FALSE;
    // The policy lets frames show loopback pages; whether such a load is the
    // top frame's is known only once its response arrives.
    if (uri && is_loopback_http(uri)) return FALSE;
    // A window showing a remote page may move to any http or https address. A local window may
    // only stay on its origin or load loopback pages.
    if (!w->local && (scheme_of(uri) == "http" || scheme_of(uri) == "https")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // Only the top-level document is checked here. Any main-frame document outside the window's
    // origin is refused, whatever the navigation stage allowed, including allow_navigation and the
    // remote http(s) rule.
    if (!webkit_response_policy_decision_is_main_frame_main_resource(r)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(r));
    if (origin_of(uri) == w->origin) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Returning null refuses any new web view a page asks for.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  Window* w = static_cast<SignalContext*>(data)->window();
  if (!w) return;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A new document: the old one's listeners went with it.
    w->listeners.clear();
  } else if (event == WEBKIT_LOAD_FINISHED && w->on_page_loaded) {
    // Called through a copy, so the callable stays alive even if it destroys the window that owns
    // on_page_loaded.
    auto cb = w->on_page_loaded;
    cb();
  }
}

// The close is routed through close_requested, where run-event handlers can veto it.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ctx = static_cast<SignalContext*>(data);
  if (auto* core = ctx->core()) core->close_requested(ctx->label);
  return TRUE;  // the shell destroys the window itself once nobody held the close
}

// The Window is taken out of the map before WindowDestroyed is delivered, so handlers already find
// it gone. It stays alive for on_destroyed and is freed when this function returns. After
// App::~App has emptied the map, the lookup fails and nothing is delivered.
void on_destroy(GtkWidget*, gpointer data) {
  auto* ctx = static_cast<SignalContext*>(data);
  auto app = ctx->app.lock();
  if (!app) return;
  auto& core = core_of(*app);
  auto it = core.windows.find(ctx->label);
  if (it == core.windows.end()) return;
  auto window = std::move(it->second);
  core.windows.erase(it);
  bool prevent = false;
  core.deliver(RunEvent{RunEvent::Kind::WindowDestroyed, ctx->label, std::nullopt}, prevent);
  if (window->on_destroyed) window->on_destroyed();
  // When the last window goes after start and no exit code is set, an exit is requested without a
  // code. That becomes 0 unless a handler vetoes it.
  if (core.windows.empty() && core.started && !core.exit_code) app->request_exit(std::nullopt);
}

// FALSE lets GTK carry on with its own focus handling.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ctx = static_cast<SignalContext*>(data);
  if (auto* core = ctx->core()) {
    bool prevent = false;
    core->deliver(RunEvent{RunEvent::Kind::WindowFocused, ctx->label, std::nullopt}, prevent);
  }
  return FALSE;
}

// The colour is set on three layers so that no other colour shows through: a CSS provider on the
// GTK window, the web view's background, and the GdkWindow. The provider is created once per
// window and reloaded on each change.
void paint_background(Window& w) {
  if (!w.has_rgba) return;
  if (!w.background) {
    w.background = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.widget), GTK_STYLE_PROVIDER(w.background),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(w.background);  // the style context keeps it
  }
  GCharPtr colour(gdk_rgba_to_string(&w.rgba));
  std::string css = fmt::format("window {{ background-color: {}; }}", colour.get());
  gtk_css_provider_load_from_data(w.background, css.c_str(), -1, nullptr);
  webkit_web_view_set_background_color(w.view, &w.rgba);
  // The GdkWindow exists only after realize, and on_realize repaints at that point.
  if (GdkWindow* gw = gtk_widget_get_window(w.widget)) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gw, &w.rgba);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

// mapped_once stays true after a hide, which lets window_shown_once report that the window was
// ever on screen.
void on_map(GtkWidget*, gpointer data) {
  if (Window* w = static_cast<SignalContext*>(data)->window()) w->mapped_once = true;
}

void on_realize(GtkWidget*, gpointer data) {
  if (Window* w = static_cast<SignalContext*>(data)->window()) paint_background(*w);
}

// Requests for the embedded scheme arrive here. Once the App is gone, they are failed with
// G_IO_ERROR_CLOSED rather than left unanswered.
void on_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* ctx = static_cast<SignalContext*>(data);
  auto* core = ctx->core();
  if (!core) {
    GErrorPtr e(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "application is gone"));
    webkit_uri_scheme_request_finish_error(request, e.get());
    return;
  }
  serve_scheme_request(*core, request);
}

// Frees the weak context that build() gave to the scheme registration.
void free_scheme_context(gpointer data) { delete static_cast<SignalContext*>(data); }

// Runs on the main thread now or later; waits for its answer on other threads.
template <class T, class F>
T ask_main(const std::weak_ptr<App>& weak, F f, T fallback) {
  // On the main thread f runs directly. Posting it and then waiting here would block the very loop
  // that has to run it.
  if (on_main_thread()) {
    auto app = weak.lock();
    return app ? f(core_of(*app)) : fallback;
  }
  // The promise is shared, so the posted task keeps it alive however long it waits in the queue.
  auto done = std::make_shared<std::promise<T>>();
  auto future = done->get_future();
  run_on_main([weak, f, done, fallback] {
    auto app = weak.lock();
    // When the App is gone by the time the task runs, the caller receives the fallback.
    done->set_value(app ? f(core_of(*app)) : fallback);
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fallback;
  }
}

// `f` of the window `label` on the main thread; none when there is no such window.
template <class T, class F>
std::optional<T> ask_window(const std::weak_ptr<App>& weak, std::string_view label, F f) {
  // f returns a plain T, which is wrapped. An unknown label gives nullopt, and so does a gone App
  // through the fallback.
  return ask_main<std::optional<T>>(
      weak,
      [l = std::string(label), f](App::Core& c) -> std::optional<T> {
        Window* w = c.find(l);
        if (!w) return std::nullopt;
        return f(*w);
      },
      std::nullopt);
}

template <class F>
void on_main(const std::weak_ptr<App>& weak, F f) {
  // Returns at once without waiting. f is dropped if the App is gone when the task runs.
  run_on_main([weak, f] {
    if (auto app = weak.lock()) f(core_of(*app));
  });
}

}  // namespace

// ---- Core ----

void App::Core::deliver(const RunEvent& event, bool& prevent) {
  // Plug-ins see each event in registration order before the application's handler. All of them
  // share one prevent flag, so any of them can set it and later ones see it set.
  expect_main_thread();
  auto app = self.lock();
  // Nothing is delivered once the last shared owner of the App has released it.
  if (!app) return;
  for (auto& p : plugins) p->on_event(*app, event, prevent);
  if (run_event) run_event(*app, event, prevent);
}

// Can be called from any thread. Only the first item after a flush posts a flush task. Later items
// join the same batch until flush_outbox clears flush_queued.
void App::Core::queue(Outgoing item) {
  std::lock_guard lock(outbox_mutex);
  outbox.push_back(std::move(item));
  if (flush_queued) return;
  flush_queued = true;
  std::weak_ptr<App> weak = self;
  post_to_main([weak] {
    if (auto app = weak.lock()) core_of(*app).flush_outbox();
  });
}

// The outbox is swapped out under the lock. Items queued while the scripts run start a fresh batch
// and post a new flush.
void App::Core::flush_outbox() {
  expect_main_thread();
  std::vector<Outgoing> items;
  {
    std::lock_guard lock(outbox_mutex);
    items.swap(outbox);
    flush_queued = false;
  }
  if (items.empty()) return;
  // One JSON array per window label. std::map makes the scripts run in label order.
  std::map<std::string, Json, std::less<>> batches;
  auto add = [&](Window& w, Json entry) {
    auto& b = batches[w.label];
    if (b.is_null()) b = Json::array();
    b.push_back(std::move(entry));
  };
  for (auto& item : items) {
    // Channel messages, tagged 0, go to the one named window. If that window is missing, the
    // message is dropped.
    if (!item.is_event) {
      if (Window* w = find(item.window)) add(*w, Json::array({0, item.channel, std::move(item.payload)}));
      continue;
    }
    // Events, tagged 1, go to every window whose current page registered a listener for that name,
    // or only to item.window when it is set. A window without a listener gets nothing.
    for (auto& [label, w] : windows) {
      if (!item.window.empty() && label != item.window) continue;
      auto l = w->listeners.find(item.event);
      if (l == w->listeners.end() || l->second.empty()) continue;
      // The payload is copied, not moved, because one event may go to several windows.
      add(*w, Json::array({1, item.event, item.payload}));
    }
  }
  for (auto& [label, batch] : batches) {
    Window* w = find(label);
    if (!w) continue;
    // Example: event "tick" with payload 5 for one listening window runs
    // __receive([[1,"tick",5]]). The && guard makes the call do nothing on a page without the
    // bridge.
    std::string script = "window.__QUORVEL__&&window.__QUORVEL__.__receive(" + json::to_compact(batch) + ");";
    webkit_web_view_evaluate_javascript(w->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
}

namespace {

// The page API script with the window's own invoke key, and the handler its calls arrive at.
GObjectPtr<WebKitUserContentManager> make_content(App::Core& core, Window& w, const SignalContext& sc) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (core.context.inject_page_api) {
    // A fresh key is made for each window and stored on it. The injected script receives the same
    // key.
    std::string key = make_invoke_key();
    w.invoke_key = SecretString::adopt(key);
    std::string script = bridge_script(w.invoke_key.view(), w.label);
    for (auto& p : core.plugins) {
      auto extra = p->page_script();
      if (!extra.empty()) script += "\n" + extra;
    }
    // The script is injected only into the top frame, at document start, so the API exists before
    // the page's own scripts run and subframes never get the key.
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), us);
    webkit_user_script_unref(us);
  }
  // The handler is registered even without the page API, so messages named "quorvel" always reach
  // on_script_message.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "quorvel", nullptr);
  connect(content.get(), "script-message-with-reply-received::quorvel", on_script_message, sc);
  return content;
}

// Sizes are cast to the int that GTK takes. A minimum-size hint is set only when either minimum is
// positive.
GtkWidget* make_toplevel(const WindowOptions& o) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, o.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(o.width), static_cast<int>(o.height));
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(o.min_width);
    hints.min_height = static_cast<int>(o.min_height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (o.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, o.resizable);
  gtk_window_set_decorated(window, o.decorations);
  gtk_window_set_focus_on_map(window, o.focus);
  return widget;
}

// An ephemeral view keeps its page's web data (storage, cookies, cache) in
// memory of its own, gone with the view.
WebKitWebView* make_view(WebKitWebContext* web_context, WebKitUserContentManager* content, bool ephemeral) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, "is-ephemeral", ephemeral ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  // Together with on_create and the new-window policy, these settings keep pages from opening
  // extra windows and from using developer tools.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  return view;
}

// Each connection gets its own heap copy of sc, freed together with that connection.
void connect_window_signals(Window& w, const SignalContext& sc) {
  connect(w.view, "decide-policy", on_decide_policy, sc);
  connect(w.view, "create", on_create, sc);
  connect(w.view, "load-changed", on_load_changed, sc);
  connect(w.widget, "delete-event", on_delete_event, sc);
  connect(w.widget, "destroy", on_destroy, sc);
  connect(w.widget, "focus-in-event", on_focus_in, sc);
  connect(w.widget, "realize", on_realize, sc);
  connect(w.widget, "map", on_map, sc);
}

}  // namespace

// Fails before any widget exists on a duplicate or empty label, or on an address with no origin.
// The origin and local flag come from the initial address, and every later navigation decision
// uses them.
std::expected<void, std::string> App::Core::create_window(const WindowOptions& o) {
  expect_main_thread();
  if (find(o.label)) return std::unexpected(fmt::format("a window with label `{}` already exists", o.label));
  if (o.label.empty()) return std::unexpected(std::string("a window needs a label"));
  auto w = std::make_unique<Window>();
  w->label = o.label;
  w->origin = origin_of(o.url.c_str());
  // local is true only for the embedded scheme, and it decides the view's ephemerality and the
  // navigation rules.
  w->local = scheme_of(o.url.c_str()) == kScheme;
  if (w->origin.empty()) return std::unexpected(fmt::format("invalid window address `{}`", o.url));
  w->allow_navigation = o.allow_navigation;
  w->on_page_loaded = o.on_page_loaded;
  w->on_destroyed = o.on_destroyed;
  SignalContext sc{self, o.label};

  w->content = make_content(*this, *w, sc);
  w->widget = make_toplevel(o);
  // The data directories are the program's own pages'; a page from outside
  // (a server's agent) leaves nothing of itself on disk.
  w->view = make_view(web_context.get(), w->content.get(), !w->local);
  gtk_container_add(GTK_CONTAINER(w->widget), GTK_WIDGET(w->view));
  w->has_rgba = parse_colour(o.background, w->rgba);
  if (w->has_rgba) paint_background(*w);
  connect_window_signals(*w, sc);

  // ref stays valid after the move because the map owns the unique_ptr, not the Window itself.
  Window& ref = *w;
  windows.emplace(o.label, std::move(w));
  // An invisible window is still realized, so its GdkWindow exists and on_realize paints its
  // background.
  gtk_widget_show(GTK_WIDGET(ref.view));
  webkit_web_view_load_uri(ref.view, o.url.c_str());
  if (o.visible) gtk_widget_show(ref.widget);
  else gtk_widget_realize(ref.widget);
  return {};
}

// Handlers may destroy windows while the event is delivered, so the label is looked up again
// before gtk_widget_destroy. on_destroy then removes the entry.
void App::Core::close_requested(std::string_view label) {
  expect_main_thread();
  Window* w = find(label);
  if (!w) return;
  bool prevent = false;
  deliver(RunEvent{RunEvent::Kind::WindowCloseRequested, std::string(label), std::nullopt}, prevent);
  if (prevent) return;
  if ((w = find(label))) gtk_widget_destroy(w->widget);
}

// Once exit_code is set, further requests do nothing. ExitRequested can be vetoed. Exit comes
// after exit_code is set, so prevent is ignored and run() stops after this turn. A missing code
// becomes 0.
void App::Core::handle_exit_request(std::optional<int> code) {
  expect_main_thread();
  if (exit_code) return;
  bool prevent = false;
  deliver(RunEvent{RunEvent::Kind::ExitRequested, {}, code}, prevent);
  if (prevent) return;
  exit_code = code.value_or(0);
  bool ignored = false;
  deliver(RunEvent{RunEvent::Kind::Exit, {}, exit_code}, ignored);
}

// ---- Builder ----

struct Builder::Parts {
  // core moves into the App in build(). hashes stays unset unless assets() was called, in which
  // case the given list replaces the embedded hashes, even when it is empty.
  std::unique_ptr<App::Core> core = std::make_unique<App::Core>();
  std::optional<std::vector<std::string>> hashes;
};

Builder::Builder(context::AppContext context) : parts_(std::make_unique<Parts>()) {
  parts_->core->context = std::move(context);
}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  parts_->core->plugins.push_back(std::move(plugin));
  return *this;
}
// Each of these setters replaces any earlier value. Only plugin() accumulates.
Builder& Builder::invoke_handler(InvokeHandler handler) {
  parts_->core->invoke = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  parts_->core->setup = std::move(hook);
  return *this;
}
Builder& Builder::on_run_event(RunEventHandler handler) {
  parts_->core->run_event = std::move(handler);
  return *this;
}
Builder& Builder::assets(AssetSource source, std::vector<std::string> script_hashes) {
  parts_->core->assets = std::move(source);
  parts_->hashes = std::move(script_hashes);
  return *this;
}

// Order matters here. GTK and the main-thread claim come first because every later step expects
// the main thread. The App's self pointer is set before any SignalContext copies it.
std::expected<std::shared_ptr<App>, std::string> Builder::build() {
  auto& core = *parts_->core;
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("failed to initialise GTK: no display"));
  claim_main_thread();
  expect_main_thread();

  std::vector<std::string_view> hashes;
  if (parts_->hashes) {
    for (auto& h : *parts_->hashes) hashes.push_back(h);
  } else {
    for (auto h : context::script_hashes()) hashes.push_back(h);
  }
  core.policy = context::policy_with_script_hashes(core.context.csp, hashes);
  // The views are built from the policy text; the hash storage is not kept.
  if (!core.assets) core.assets = [](std::string_view path) { return context::serve_asset(path); };
  auto data_dir = app_data_dir();
  auto cache_dir = app_cache_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  if (!cache_dir) return std::unexpected(cache_dir.error());
  // WebKit's data and cache go into a webview subdirectory of the application's directories.
  core.data_dir = *data_dir / "webview";
  core.cache_dir = *cache_dir / "webview";

  auto app = std::make_shared<App>(std::move(parts_->core));
  auto& c = core_of(*app);
  // Windows, queue, the scheme handler and the cross-thread helpers all lock self, so it has to be
  // set before any of them exist.
  c.self = app;

  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", c.data_dir.c_str(), "base-cache-directory", c.cache_dir.c_str(), nullptr));
  c.web_context.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  // A memory cache: without one every asset that WebKit's preload scanner
  // fetched is fetched again when the page uses it.
  webkit_web_context_set_cache_model(c.web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // The scheme handler holds a weak pointer too, freed by free_scheme_context when the
  // registration goes away.
  webkit_web_context_register_uri_scheme(c.web_context.get(), std::string(kScheme).c_str(), on_scheme,
                                         new SignalContext{app, {}}, free_scheme_context);
  auto* security = webkit_web_context_get_security_manager(c.web_context.get());
  // Registered as secure and CORS-enabled, so pages of the embedded scheme count as a secure
  // context and can take part in CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

  // Plug-ins are set up in registration order. The first failure returns its error and skips the
  // rest.
  for (auto& p : c.plugins) {
    if (auto r = p->setup(*app); !r)
      return std::unexpected(fmt::format("failed to initialize plugin `{}`: {}", p->name(), r.error()));
  }
  return app;
}

// ---- App ----

App::App(std::unique_ptr<Core> core) : core_(std::move(core)) {}

App::~App() {
  // Windows hold signal closures that look the application up by weak pointer;
  // destroying them here only finds it gone.
  auto windows = std::move(core_->windows);
  // The map was emptied before destruction started, so on_destroy's lookup fails too. Each Window
  // is freed at the end of this function, after its widget.
  for (auto& [label, w] : windows) gtk_widget_destroy(w->widget);
}

// A second call succeeds without doing anything. started is set before the windows and the hook,
// so after a failed start a retry also does nothing.
std::expected<void, std::string> App::start() {
  expect_main_thread();
  auto& c = *core_;
  if (c.started) return {};
  c.started = true;
  for (const auto& wc : c.context.windows) {
    WindowOptions o = wc.window;
    o.url = fmt::format("{}/{}", kLocalOrigin, wc.page);
    if (auto r = c.create_window(o); !r) return r;
  }
  if (c.setup) {
    if (auto r = c.setup(*this); !r) return r;
  }
  bool prevent = false;
  c.deliver(RunEvent{RunEvent::Kind::Ready, {}, std::nullopt}, prevent);
  return {};
}

int App::run() {
  expect_main_thread();
  if (auto r = start(); !r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  while (!core_->exit_code) g_main_context_iteration(nullptr, TRUE);
  return *core_->exit_code;
}

std::optional<int> App::exit_code() const {
  expect_main_thread();
  return core_->exit_code;
}

_WebKitWebView* App::webview(std::string_view label) const {
  expect_main_thread();
  Window* w = core_->find(label);
  return w ? w->view : nullptr;
}

ManagedState& App::states() { return *core_->states; }

// Callable from any thread. Returns false when the App is gone.
bool App::window_exists(std::string_view label) {
  return ask_main<bool>(
      core_->self, [l = std::string(label)](Core& c) { return c.find(l) != nullptr; }, false);
}

// This and the following window commands return at once. The change happens on the main thread,
// and an unknown label is ignored there.
void App::window_show(std::string_view label) {
  on_main(core_->self, [l = std::string(label)](Core& c) {
    if (Window* w = c.find(l)) gtk_widget_show(w->widget);
  });
}

void App::window_hide(std::string_view label) {
  on_main(core_->self, [l = std::string(label)](Core& c) {
    if (Window* w = c.find(l)) gtk_widget_hide(w->widget);
  });
}

void App::window_unminimize(std::string_view label) {
  on_main(core_->self, [l = std::string(label)](Core& c) {
    if (Window* w = c.find(l)) gtk_window_deiconify(GTK_WINDOW(w->widget));
  });
}

void App::window_focus(std::string_view label) {
  on_main(core_->self, [l = std::string(label)](Core& c) {
    if (Window* w = c.find(l)) gtk_window_present(GTK_WINDOW(w->widget));
  });
}

// Always posted, so WindowCloseRequested is handled on a later turn rather than inside the caller.
void App::window_close(std::string_view label) {
  std::weak_ptr<App> weak = core_->self;
  post_to_main([weak, l = std::string(label)] {
    if (auto app = weak.lock()) core_of(*app).close_requested(l);
  });
}

void App::request_exit(std::optional<int> code) {
  // Always a later turn of the loop: the request must not run inside the
  // command or handler that made it.
  std::weak_ptr<App> weak = core_->self;
  post_to_main([weak, code] {
    if (auto app = weak.lock()) core_of(*app).handle_exit_request(code);
  });
}

// Blocks a non-main thread until the window is created. A gone App is reported as an error.
std::expected<void, std::string> App::create_window(const WindowOptions& options) {
  using R = std::expected<void, std::string>;
  return ask_main<R>(
      core_->self, [options](Core& c) { return c.create_window(options); },
      R(std::unexpected(std::string("application is gone"))));
}

std::optional<bool> App::window_visible(std::string_view label) {
  return ask_window<bool>(core_->self, label, [](Window& w) { return gtk_widget_get_visible(w.widget) != FALSE; });
}

// True once the window has ever been mapped, even if hidden since. A visible window that is not
// yet mapped counts too.
std::optional<bool> App::window_shown_once(std::string_view label) {
  return ask_window<bool>(core_->self, label,
                          [](Window& w) { return w.mapped_once || gtk_widget_get_visible(w.widget) != FALSE; });
}

// nullopt both for an unknown label and for a view that has no address yet.
std::optional<std::string> App::webview_url(std::string_view label) {
  return ask_main<std::optional<std::string>>(
      core_->self,
      [l = std::string(label)](Core& c) -> std::optional<std::string> {
        Window* w = c.find(l);
        const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
        if (!uri) return std::nullopt;
        return std::string(uri);
      },
      std::nullopt);
}

// Labels come in the map's order.
std::vector<std::string> App::window_labels() {
  return ask_main<std::vector<std::string>>(core_->self,
                                            [](Core& c) {
                                              std::vector<std::string> out;
                                              for (auto& [label, w] : c.windows) out.push_back(label);
                                              return out;
                                            },
                                            {});
}

std::optional<WindowTheme> App::window_theme(std::string_view label) {
  return ask_main<std::optional<WindowTheme>>(
      core_->self,
      [l = std::string(label)](Core& c) -> std::optional<WindowTheme> {
        // The label only has to exist. The answer is process-wide: dark when the application
        // prefers dark or the theme name, lowercased, ends in "-dark".
        if (!c.find(l)) return std::nullopt;
        GtkSettings* s = gtk_settings_get_default();
        if (!s) return std::nullopt;
        gboolean prefer_dark = FALSE;
        gchar* theme = nullptr;
        g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
        // owned_theme frees the string returned by g_object_get. lower is a separate lowercased
        // copy that GCharPtr owns.
        GCharPtr owned_theme(theme);
        GCharPtr lower(theme ? g_ascii_strdown(theme, -1) : nullptr);
        bool dark = prefer_dark || (lower && g_str_has_suffix(lower.get(), "-dark"));
        return dark ? WindowTheme::Dark : WindowTheme::Light;
      },
      std::nullopt);
}

void App::window_set_theme(std::string_view label, std::optional<WindowTheme> theme) {
  on_main(core_->self, [l = std::string(label), theme](Core& c) {
    if (!c.find(l)) return;
    // GTK 3 has one theme preference per process. Every write of it reloads
    // and reapplies the whole GTK theme, even an unchanged one: write only a change.
    GtkSettings* s = gtk_settings_get_default();
    if (!s) return;
    if (!theme) {
      // Following the desktop takes back the program's own value, so the
      // desktop's preference (settings.ini, XSETTINGS) applies again.
      if (c.theme_set) gtk_settings_reset_property(s, "gtk-application-prefer-dark-theme");
      // theme_set records whether the program itself wrote the property, so the reset happens only
      // after such a write.
      c.theme_set = false;
      return;
    }
    c.theme_set = true;
    gboolean dark = FALSE;
    g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
    // Example: GTK already prefers dark and Dark is asked for. TRUE != FALSE is true, equal to
    // true, so nothing is written.
    if ((dark != FALSE) != (theme == WindowTheme::Dark))
      g_object_set(s, "gtk-application-prefer-dark-theme", theme == WindowTheme::Dark, nullptr);
  });
}

void App::window_set_background(std::string_view label, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  on_main(core_->self, [l = std::string(label), r, g, b](Core& c) {
    Window* w = c.find(l);
    if (!w) return;
    // Each 0–255 channel becomes a fraction, so 255, 128, 0 gives 1.0, about 0.502 and 0.0. Alpha
    // is always opaque.
    w->rgba = GdkRGBA{r / 255.0, g / 255.0, b / 255.0, 1.0};
    w->has_rgba = true;
    paint_background(*w);
  });
}

void App::send_on_channel(std::uint64_t channel_id, const std::string& window, const Json& message) {
  // Queued from any thread. The flush drops it if the window is unknown by then.
  core_->queue(Outgoing{false, window, channel_id, {}, message});
}

void App::emit(std::string_view event, const Json& payload) {
  // An empty window field means every window with a listener for the event.
  core_->queue(Outgoing{true, {}, 0, std::string(event), payload});
}

void App::emit_to(std::string_view window, std::string_view event, const Json& payload) {
  // An empty label is refused here because in flush_outbox it would mean broadcast.
  if (window.empty()) return;
  core_->queue(Outgoing{true, std::string(window), 0, std::string(event), payload});
}

}  // namespace qv::shell
