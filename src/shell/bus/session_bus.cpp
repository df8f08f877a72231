/*
 * Runs one GLib main loop on its own detached thread for session-bus work, and keeps the process's
 * shared session connection.
 */
#include "shell/bus/session_bus.hpp"

#include <future>

namespace qv::shell::bus {

SessionBus& SessionBus::instance() {
  // Never destroyed: its thread serves the bus until the process ends.
  static SessionBus* bus = new SessionBus();
  return *bus;
}

SessionBus::SessionBus() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::thread thread([this] {
    // As thread-default, the context receives the replies and signals of async GDBus calls started
    // on this thread.
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
  });
  // Kept apart: a detached thread object no longer knows its id.
  thread_id_ = thread.get_id();
  thread.detach();
}

GDBusConnection* SessionBus::connection() {
  std::lock_guard lock(mutex_);
  // A closed connection is dropped so the next lines connect afresh.
  if (connection_ && g_dbus_connection_is_closed(connection_.get())) connection_.reset();
  if (!connection_) {
    GError* raw = nullptr;
    connection_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    // Otherwise losing the bus would end the process, the default for g_bus_get_sync connections.
    if (connection_) g_dbus_connection_set_exit_on_close(connection_.get(), FALSE);
  }
  return connection_.get();
}

void SessionBus::post(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // Runs at once on the bus thread, otherwise queued; the destroy notify frees the box.
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void SessionBus::run(std::function<void()> fn) {
  expect_off_bus_thread();  // it would wait for itself
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing by reference holds because run waits for fn before returning.
  post([&] {
    fn();
    done.set_value();
  });
  finished.wait();
}

}  // namespace qv::shell::bus
