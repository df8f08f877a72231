#pragma once
// What plug-ins and commands may ask of the running application. The window
// shell implements it on GTK; nothing here depends on GTK.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "command/host.hpp"
#include "command/managed_state.hpp"
#include "json/json.hpp"

namespace qv::shell {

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
};

}  // namespace qv::shell
