/*
 * Starts the test notification service as a child process and waits until it owns the well-known
 * name, then uses its control interface to read the recorded Notify calls and to click or close
 * notifications. Every bus call goes through one shared session connection. The destructor kills
 * the child and waits until the name is released, so the next test's service can claim it.
 */
#pragma once
// Starts the test notification service (support/notification_service.cpp) on
// the test's session bus and talks to its control interface.
#include <gio/gio.h>

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace qv::test {

inline GDBusConnection* test_bus() {
  // Created once on first use; with no session bus it stays null and every call through it fails.
  static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

inline bool name_has_owner(const char* name) {
  GVariant* r = g_dbus_connection_call_sync(test_bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  // A failed or timed-out call counts as no owner.
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

class TestNotificationService {
 public:
  // argv[0] is the service path from QV_NOTIFICATION_SERVICE, followed by the flags: {"--silent"}
  // runs it with --silent.
  explicit TestNotificationService(std::vector<std::string> flags = {})
      : process_([&] {
          std::vector<std::string> argv{QV_NOTIFICATION_SERVICE};
          argv.insert(argv.end(), flags.begin(), flags.end());
          return argv;
        }()) {
    ready_ = eventually([] { return name_has_owner("org.freedesktop.Notifications"); });
  }
  ~TestNotificationService() {
    process_.kill();
    eventually([] { return !name_has_owner("org.freedesktop.Notifications"); });
  }
  bool ready() const { return ready_; }

  nlohmann::json calls() {
    GVariant* r = control("Calls", nullptr, G_VARIANT_TYPE("(s)"));
    // A failed control call gives JSON null rather than an array.
    if (!r) return nullptr;
    const char* text = nullptr;
    g_variant_get(r, "(&s)", &text);
    auto out = nlohmann::json::parse(text);
    g_variant_unref(r);
    return out;
  }
  void click(std::uint32_t id) { release(control("Click", g_variant_new("(u)", id), nullptr)); }
  void close(std::uint32_t id, std::uint32_t reason) {
    release(control("Close", g_variant_new("(uu)", id, reason), nullptr));
  }

 private:
  static void release(GVariant* v) {
    if (v) g_variant_unref(v);
  }
  // Errors are discarded: a null reply means the call failed or ran past 5 s, and the caller owns
  // any reply it gets.
  GVariant* control(const char* method, GVariant* parameters, const GVariantType* reply) {
    return g_dbus_connection_call_sync(test_bus(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                       "org.quorvel.TestNotifications", method, parameters, reply,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  }

  ChildProcess process_;
  bool ready_ = false;
};

}  // namespace qv::test
