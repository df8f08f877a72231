#pragma once
// A plug-in of the application builder: a name, a set-up, command dispatch for
// "plugin:<name>|<command>", a page script and a run-event hook.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "command/registry.hpp"
#include "shell/app_handle.hpp"

namespace qv::shell {

// Events of the running application, delivered to the plug-ins in registration
// order and then to the application's own handler.
struct RunEvent {
  enum class Kind {
    Ready,          // the event loop runs
    ExitRequested,  // `code` is the requested code; the handler may prevent it
    Exit,           // the loop is about to end
    WindowCloseRequested,
    WindowDestroyed,
    WindowFocused,
  };
  Kind kind;
  std::string window;       // window events: the label
  std::optional<int> code;  // ExitRequested
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // main thread, while the application is built; an error stops the start
  virtual std::expected<void, std::string> setup(AppHandle& app) {
    (void)app;
    return {};
  }
  // The plug-in's command `call.command()` (without the "plugin:<name>|" prefix).
  // false: no such command. Runs on the thread the plug-in's own dispatcher
  // chooses; the answer may come later through `respond`.
  virtual bool dispatch(const Call& call, std::function<void(Answer)> respond) {
    (void)call;
    (void)respond;
    return false;
  }
  // Script injected into every page before its own scripts (may be empty).
  virtual std::string page_script() const { return {}; }
  // main thread; `prevent` is set by a hook that holds an exit or window close
  virtual void on_event(AppHandle& app, const RunEvent& event, bool& prevent) {
    (void)app;
    (void)event;
    (void)prevent;
  }
};

}  // namespace qv::shell
