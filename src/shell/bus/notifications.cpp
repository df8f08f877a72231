/*
 * Sends desktop notifications to the freedesktop notification service over the session bus and
 * reports clicks on them. Every service call is made on the session-bus thread: show_async posts
 * there, notify_on_bus subscribes to the service's signals and learns once whether it renders body
 * markup, and send_notify issues Notify and records the notice under its id. The signals
 * NotificationClosed and ActionInvoked, received on that thread, drop records or pass a click with
 * its recorded notice to the activation handlers. show wraps show_async in a promise for callers
 * that can block.
 */
#include "shell/bus/notifications.hpp"

#include <future>
#include <thread>

#include "shell/bus/dbus_call.hpp"
#include "state/dirs.hpp"

namespace qv::shell::bus {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Escapes &, <, > and quotes so the text stays plain text inside markup.
std::string escape_markup(const std::string& text) {
  GCharPtr escaped(g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size())));
  return std::string(escaped.get());
}

}  // namespace

NotificationState::NotificationState(std::string app_name, std::chrono::milliseconds timeout)
    : app_name_(std::move(app_name)),
      timeout_(timeout) {}

void NotificationState::add_activation_handler(ActivationHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_.push_back(std::move(handler));
}

void NotificationState::show_async(DesktopNotification notification, std::function<void(ShowResult)> done) {
  // Held by shared_ptr so the posted lambda and the reply callbacks, which std::function needs
  // copyable, share one copy.
  auto n = std::make_shared<DesktopNotification>(std::move(notification));
  // self keeps the state alive until the bus thread has run the call.
  auto self = shared_from_this();
  SessionBus::instance().post([self, n, done = std::move(done)]() mutable { self->notify_on_bus(n, std::move(done)); });
}

NotificationState::ShowResult NotificationState::show(const DesktopNotification& notification) {
  expect_off_main_thread();
  SessionBus::instance().expect_off_bus_thread();
  // Shared with the callback so a reply that comes after the wait has given up still has a promise
  // to fill.
  auto promise = std::make_shared<std::promise<ShowResult>>();
  auto answer = promise->get_future();
  show_async(notification, [promise](ShowResult r) { promise->set_value(std::move(r)); });
  // The calls themselves carry the timeout; the margin covers a busy bus thread.
  if (answer.wait_for(timeout_ + std::chrono::seconds(1)) != std::future_status::ready)
    return std::unexpected(std::string("the notification service did not answer"));
  return answer.get();
}

void NotificationState::close(std::uint32_t id) {
  auto self = shared_from_this();
  SessionBus::instance().post([self, id] {
    GDBusConnection* connection = SessionBus::instance().connection();
    if (!connection) return;
    // Fire and forget: no reply type, and the empty handler drops any answer or error.
    call_async(connection, kService, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
               static_cast<int>(self->timeout_.count()), [](GVariantPtr, std::string) {});
  });
}

void NotificationState::notify_on_bus(std::shared_ptr<DesktopNotification> n, std::function<void(ShowResult)> done) {
  SessionBus::instance().expect_bus_thread();
  GDBusConnection* connection = SessionBus::instance().connection();
  if (!connection) return done(std::unexpected(std::string("no session bus")));
  subscribe_on_bus(connection);
  // The markup answer is cached after the first GetCapabilities, so later notices go straight to
  // Notify.
  if (body_markup_) return send_notify(std::move(n), *body_markup_, std::move(done));
  auto self = shared_from_this();
  call_async(connection, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
             static_cast<int>(timeout_.count()), [self, n, done](GVariantPtr reply, std::string error) mutable {
               if (!reply) return done(std::unexpected(std::move(error)));
               bool markup = false;
               GVariantIter* iter = nullptr;
               const char* capability = nullptr;
               g_variant_get(reply.get(), "(as)", &iter);
               while (g_variant_iter_loop(iter, "&s", &capability))
                 if (std::string_view(capability) == "body-markup") markup = true;
               g_variant_iter_free(iter);
               self->body_markup_ = markup;
               self->send_notify(std::move(n), markup, std::move(done));
             });
}

void NotificationState::send_notify(std::shared_ptr<DesktopNotification> n, bool markup,
                                    std::function<void(ShowResult)> done) {
  SessionBus::instance().expect_bus_thread();
  GDBusConnection* connection = SessionBus::instance().connection();
  if (!connection) return done(std::unexpected(std::string("no session bus")));
  // A service that reads markup would otherwise take the notice's own text as tags.
  std::string body = markup ? escape_markup(n->body) : n->body;
  // Actions are key and label pairs; "default" with an empty label is the spec's action for a
  // click on the notice itself.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "");
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // Arguments in spec order: app name, replaces id 0 for a new notice, no icon, summary, body,
  // actions, no hints, and expiry -1 to leave the display time to the service.
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, "", n->title.c_str(), body.c_str(), &actions, &hints, -1);
  auto self = shared_from_this();
  call_async(connection, kService, kPath, kInterface, "Notify", parameters, G_VARIANT_TYPE("(u)"),
             static_cast<int>(timeout_.count()), [self, n, done](GVariantPtr reply, std::string error) {
               if (!reply) {
                 // The service may have been replaced; ask its capabilities again next time.
                 self->body_markup_.reset();
                 return done(std::unexpected(std::move(error)));
               }
               std::uint32_t id = 0;
               g_variant_get(reply.get(), "(u)", &id);
               // Kept until NotificationClosed so a later click can hand back title, body and
               // extra.
               self->shown_[id] = *n;
               done(id);
             });
}

void NotificationState::subscribe_on_bus(GDBusConnection* connection) {
  SessionBus::instance().expect_bus_thread();
  // One subscription per connection; a new connection after a reconnect subscribes again.
  if (subscribed_ == connection) return;
  subscribed_ = connection;
  // A weak pointer, freed by GDBus with the subscription, so the subscription does not keep the
  // state alive and a signal after its end is ignored.
  auto* weak = new std::weak_ptr<NotificationState>(weak_from_this());
  g_dbus_connection_signal_subscribe(
      connection, kService, kInterface, nullptr, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* parameters,
         gpointer data) {
        if (auto self = static_cast<std::weak_ptr<NotificationState>*>(data)->lock())
          self->on_signal(signal, parameters);
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<NotificationState>*>(data); });
}

void NotificationState::on_signal(const char* name, GVariant* parameters) {
  SessionBus::instance().expect_bus_thread();
  std::string_view signal(name);
  if (signal == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    std::uint32_t id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // Whatever the close reason, the record goes, so later clicks on that id are ignored.
    shown_.erase(id);
    return;
  }
  if (signal != "ActionInvoked" || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  std::uint32_t id = 0;
  const char* action = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &action);
  auto it = shown_.find(id);
  // Only clicks on the notice itself, action "default", of notices still recorded reach the
  // handlers.
  if (it == shown_.end() || std::string_view(action) != "default") return;
  Json notification = Json::object();
  notification["id"] = id;
  notification["title"] = it->second.title;
  notification["body"] = it->second.body;
  notification["extra"] = it->second.extra;
  Json activation = Json::object();
  activation["id"] = id;
  activation["action"] = action;
  activation["notification"] = std::move(notification);
  // Copied under the lock so handlers run without it and may add handlers themselves.
  std::vector<ActivationHandler> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = handlers_;
  }
  // Handlers take locks that a delivery holds while it waits for this very
  // thread to read the service's answer, and wait for the main thread: they
  // run on a thread of their own.
  std::thread([handlers = std::move(handlers), activation = std::move(activation)] {
    for (const auto& handler : handlers) handler(activation);
  }).detach();
}

std::expected<void, std::string> NotificationPlugin::setup(AppHandle& app) {
  // The state is shared under the product's name, with this plug-in's timeout.
  app.states().manage(std::make_shared<NotificationState>(kProductName, timeout_));
  return {};
}

}  // namespace qv::shell::bus
