#pragma once
// Inside the shell: the state behind App, shared by its translation units.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <mutex>
#include <set>

#include "base/glib_handles.hpp"
#include "base/gobject_ptr.hpp"
#include "shell/app.hpp"
#include "state/secret.hpp"

namespace qv::shell {

struct Window {
  std::string label;
  GtkWidget* widget = nullptr;  // the toplevel; GTK owns it
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> content;
  GtkCssProvider* background = nullptr;  // owned via the style context
  std::string origin;                    // scheme://host[:port] the top frame may stay on
  // This window's own: a key read out of one page cannot call as another window.
  SecretString invoke_key;
  bool local = false;
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;  // event -> page handler ids
  std::function<bool(std::string_view url)> allow_navigation;
  std::function<void()> on_page_loaded;
  std::function<void()> on_destroyed;
  GdkRGBA rgba{};
  bool has_rgba = false;
  bool mapped_once = false;  // on screen at least once, whatever it is now
};

// A message or event waiting for delivery to pages, in the order sent.
struct Outgoing {
  bool is_event = false;
  std::string window;  // channel: its window; event: the target, empty for all
  std::uint64_t channel = 0;
  std::string event;
  Json payload;
};

struct App::Core {
  context::AppContext context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  InvokeHandler invoke;
  SetupHook setup;
  RunEventHandler run_event;
  AssetSource assets;
  std::string policy;                         // with the script hashes
  std::filesystem::path data_dir, cache_dir;  // the web views' storage

  std::shared_ptr<ManagedState> states = std::make_shared<ManagedState>();
  std::weak_ptr<App> self;
  GObjectPtr<WebKitWebContext> web_context;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::optional<int> exit_code;
  bool started = false;
  // the program set the dark-theme preference itself (main thread)
  bool theme_set = false;

  std::mutex outbox_mutex;
  std::vector<Outgoing> outbox;
  bool flush_queued = false;

  // main thread
  Window* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  void deliver(const RunEvent& event, bool& prevent);
  void flush_outbox();
  void queue(Outgoing item);
  std::expected<void, std::string> create_window(const WindowOptions& o);
  void close_requested(std::string_view label);
  void handle_exit_request(std::optional<int> code);
};

// The shell's own way in; nothing outside the shell reaches the core.
inline App::Core& core_of(App& app) { return *app.core_; }

// main thread: one page call from the window's top frame
void handle_page_message(App::Core& core, Window& window, JSCValue* value, WebKitScriptMessageReply* reply);
// main thread: the shell's own command families ("event", "window", "app")
bool builtin_command(App::Core& core, Window& window, std::string_view family, const Call& call,
                     const Responder& respond);
// main thread: serves a request of the embedded pages' scheme
void serve_scheme_request(App::Core& core, WebKitURISchemeRequest* request);

}  // namespace qv::shell
