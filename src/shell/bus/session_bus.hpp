#pragma once
// The session-bus connection of the process and the thread that receives its
// signals and method calls, so nothing of it runs on (or waits for) the GTK
// main thread.
#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>

#include "base/glib_handles.hpp"
#include "base/gobject_ptr.hpp"
#include "shell/main_thread.hpp"

namespace qv::shell::bus {

class SessionBus {
 public:
  // any thread; the process's one instance, its thread started on first use
  static SessionBus& instance();

  // any thread; the shared session connection, connected on first use (again
  // after a failure); null when there is no session bus
  GDBusConnection* connection();

  // any thread; runs `fn` on the bus thread
  void post(std::function<void()> fn);
  // any thread but the bus thread; runs `fn` there and waits for it
  void run(std::function<void()> fn);
  // any thread
  bool on_bus_thread() const { return std::this_thread::get_id() == thread_id_; }

  // At the top of a function for the bus thread only, or for any thread but
  // it; checked in debug and test builds (see expect_main_thread).
  void expect_bus_thread(std::source_location at = std::source_location::current()) const {
#ifdef QV_THREAD_CHECKS
    if (!on_bus_thread()) wrong_thread("the session-bus thread", at);
#else
    (void)at;
#endif
  }
  void expect_off_bus_thread(std::source_location at = std::source_location::current()) const {
#ifdef QV_THREAD_CHECKS
    if (on_bus_thread()) wrong_thread("a thread other than the session-bus thread", at);
#else
    (void)at;
#endif
  }

 private:
  SessionBus();

  GMainContext* context_;
  GMainLoop* loop_;
  std::thread::id thread_id_;
  std::mutex mutex_;
  GObjectPtr<GDBusConnection> connection_;
};

}  // namespace qv::shell::bus
