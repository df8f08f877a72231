#pragma once
// The application shell: builder, event loop, windows and the page bridge.
// Nothing here exposes GTK; the implementation keeps it inside the shell.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/registry.hpp"
#include "context/config.hpp"
#include "shell/app_handle.hpp"
#include "shell/event_name.hpp"
#include "shell/plugin.hpp"

struct _WebKitWebView;

namespace qv::shell {

// The embedded pages' scheme and origin.
inline constexpr std::string_view kScheme = "quorvel";
inline constexpr std::string_view kLocalOrigin = "quorvel://localhost";

// Answers one page call. Copies share one call; the first answer reaches the
// page and later ones are ignored; a call dropped unanswered is rejected.
// any thread
using Responder = std::function<void(Answer)>;

// main thread; false: no such application command
using InvokeHandler = std::function<bool(Call call, Responder respond)>;
// main thread, once, when the loop first runs, after the configured windows exist
using SetupHook = std::function<std::expected<void, std::string>(AppHandle& app)>;
// main thread, for every run event after the plug-ins' hooks
using RunEventHandler = std::function<void(AppHandle& app, const RunEvent& event, bool& prevent)>;
// any thread; the bytes served for a path of the embedded pages' scheme
using AssetSource = std::function<std::expected<context::ServedAsset, std::string>(std::string_view path)>;

class App;

class Builder {
 public:
  explicit Builder(context::AppContext context);
  ~Builder();
  Builder(Builder&&) noexcept;

  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupHook hook);
  Builder& on_run_event(RunEventHandler handler);
  // Default: the embedded asset table and its script hashes.
  Builder& assets(AssetSource source, std::vector<std::string> script_hashes);

  // main thread: opens the display, then runs every plug-in's set-up in
  // registration order. The error text names a failed plug-in.
  std::expected<std::shared_ptr<App>, std::string> build();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class App final : public AppHandle, public std::enable_shared_from_this<App> {
 public:
  struct Core;
  explicit App(std::unique_ptr<Core> core);
  ~App() override;

  // main thread: start(), then the loop until the application ends; its exit code
  int run();
  // main thread: the loop's first ready turn: the configured windows, the setup
  // hook, then the ready run event. The hook's error stops the start.
  std::expected<void, std::string> start();
  // main thread; set once the application has ended
  std::optional<int> exit_code() const;
  // main thread; for tests and benchmarks
  _WebKitWebView* webview(std::string_view label) const;

  ManagedState& states() override;
  bool window_exists(std::string_view label) override;
  void window_show(std::string_view label) override;
  void window_hide(std::string_view label) override;
  void window_unminimize(std::string_view label) override;
  void window_focus(std::string_view label) override;
  void request_exit(std::optional<int> code) override;
  std::expected<void, std::string> create_window(const WindowOptions& options) override;
  void window_close(std::string_view label) override;
  std::optional<bool> window_visible(std::string_view label) override;
  std::optional<bool> window_shown_once(std::string_view label) override;
  std::optional<std::string> webview_url(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  std::optional<WindowTheme> window_theme(std::string_view label) override;
  void window_set_theme(std::string_view label, std::optional<WindowTheme> theme) override;
  void window_set_background(std::string_view label, std::uint8_t r, std::uint8_t g, std::uint8_t b) override;

  void send_on_channel(std::uint64_t channel_id, const std::string& window, const Json& message) override;
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override;

 private:
  friend Core& core_of(App& app);
  std::unique_ptr<Core> core_;
};

}  // namespace qv::shell
