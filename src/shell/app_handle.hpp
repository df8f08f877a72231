#pragma once
// What plug-ins and commands may ask of the running application. The window
// shell implements it on GTK; nothing here depends on GTK.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/host.hpp"
#include "command/managed_state.hpp"
#include "context/window_options.hpp"
#include "json/json.hpp"

namespace qv::shell {

// Defined with the configuration, which holds the windows the shell makes itself.
using context::WindowOptions;

enum class WindowTheme { Light, Dark };

class AppHandle : public CommandHost {
 public:
  // any thread
  virtual ManagedState& states() = 0;
  // any thread: window requests are carried out on the main thread
  virtual bool window_exists(std::string_view label) = 0;
  virtual void window_show(std::string_view label) = 0;
  virtual void window_hide(std::string_view label) = 0;
  virtual void window_unminimize(std::string_view label) = 0;
  virtual void window_focus(std::string_view label) = 0;
  // any thread: asks the application to end; code 0 may be held by the exit
  // handler, no code (last window closed) is not held
  virtual void request_exit(std::optional<int> code) = 0;
  // any thread: the current URL of the webview labelled `label`, asked on the
  // main thread (at once when called there); none when there is no such
  // webview or no answer
  virtual std::optional<std::string> webview_url(std::string_view label) {
    (void)label;
    return std::nullopt;
  }

  // any thread; waits for the main thread. A label in use is an error.
  virtual std::expected<void, std::string> create_window(const WindowOptions& options) {
    (void)options;
    return std::unexpected(std::string("windows are not available"));
  }
  // any thread; asks the window to close as its close button would
  virtual void window_close(std::string_view label) { (void)label; }
  // any thread; waits for the main thread. None: no such window.
  virtual std::optional<bool> window_visible(std::string_view label) {
    (void)label;
    return std::nullopt;
  }
  // any thread; waits for the main thread. Whether the window is visible now
  // or was ever on screen; none: no such window.
  virtual std::optional<bool> window_shown_once(std::string_view label) {
    (void)label;
    return std::nullopt;
  }
  // any thread; waits for the main thread
  virtual std::vector<std::string> window_labels() { return {}; }
  // any thread; the desktop theme the window follows now, none when unknown
  virtual std::optional<WindowTheme> window_theme(std::string_view label) {
    (void)label;
    return std::nullopt;
  }
  // any thread; none follows the desktop
  virtual void window_set_theme(std::string_view label, std::optional<WindowTheme> theme) {
    (void)label;
    (void)theme;
  }
  // any thread; the colour shown before and behind the page, fully opaque
  virtual void window_set_background(std::string_view label, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    (void)label;
    (void)r;
    (void)g;
    (void)b;
  }
};

}  // namespace qv::shell
