#pragma once
// Desktop notifications through org.freedesktop.Notifications, and the
// plug-in "notification" that makes them available to the rest of the
// program as a managed state.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "shell/bus/session_bus.hpp"
#include "shell/plugin.hpp"

namespace qv::shell::bus {

struct DesktopNotification {
  std::string title;
  std::string body;
  Json extra = Json::object();  // handed back under "/notification/extra" on activation
};

// Called once per click on a notification this process showed, with
// {"id", "action", "notification": {"id", "title", "body", "extra"}}.
// Runs on a thread of its own per click, never the session-bus thread.
using ActivationHandler = std::function<void(const Json& activation)>;

class NotificationState : public std::enable_shared_from_this<NotificationState> {
 public:
  // `timeout` bounds every call to the notification service
  explicit NotificationState(std::string app_name, std::chrono::milliseconds timeout = std::chrono::seconds(5));

  using ShowResult = std::expected<std::uint32_t, std::string>;

  // any thread; the answer comes on the session-bus thread
  void show_async(DesktopNotification notification, std::function<void(ShowResult)> done);
  // any thread but the main and session-bus threads; waits at most the timeout
  ShowResult show(const DesktopNotification& notification);
  // any thread; CloseNotification, not waited for
  void close(std::uint32_t id);

  // any thread
  void add_activation_handler(ActivationHandler handler);

 private:
  void notify_on_bus(std::shared_ptr<DesktopNotification> n, std::function<void(ShowResult)> done);
  void send_notify(std::shared_ptr<DesktopNotification> n, bool markup, std::function<void(ShowResult)> done);
  void subscribe_on_bus(GDBusConnection* connection);
  void on_signal(const char* name, GVariant* parameters);

  std::string app_name_;
  std::chrono::milliseconds timeout_;

  std::mutex mutex_;
  std::vector<ActivationHandler> handlers_;
  // session-bus thread only
  std::optional<bool> body_markup_;
  GDBusConnection* subscribed_ = nullptr;
  std::map<std::uint32_t, DesktopNotification> shown_;
};

class NotificationPlugin final : public Plugin {
 public:
  explicit NotificationPlugin(std::chrono::milliseconds timeout = std::chrono::seconds(5)) : timeout_(timeout) {}
  std::string_view name() const override { return "notification"; }
  std::expected<void, std::string> setup(AppHandle& app) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace qv::shell::bus
