// A desktop notification service for tests: owns org.freedesktop.Notifications
// on the session bus, records every Notify, and on request clicks or closes a
// notification. Control interface org.quorvel.TestNotifications on the same
// path: Calls() -> s (JSON array of the recorded Notify calls), Click(u),
// Close(u, u).
//   qv-test-notification-service [--markup] [--silent] [--refuse] [--click-before-reply]
//     --markup  advertises "body-markup"
//     --silent  never answers GetCapabilities or Notify
//     --refuse  answers every Notify with an error, as a service that
//               refuses to show notifications does (nothing is recorded)
//     --click-before-reply  a Notify first clicks the notification shown
//               before it, then answers (a click crossing a new notification)
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

bool markup = false;
bool silent = false;
bool refuse = false;
bool click_before_reply = false;
// The id the next recorded Notify gets, starting at 1 and growing by one per answered Notify;
// refused or held calls use none, and replaces_id is never consulted, so a replacing Notify still
// gets a fresh id.
guint32 next_id = 1;
// Ordered, so each recorded call dumps its keys in the order they were set.
nlohmann::ordered_json calls = nlohmann::ordered_json::array();
// The extra reference keeps each held invocation alive with no reply, so its caller waits until
// its own call timeout.
std::vector<GDBusMethodInvocation*> held;  // silent mode: never answered
GDBusConnection* bus = nullptr;

// Both interfaces are registered at the same object path in main, and the control methods share
// on_call with the standard ones.
const char* kXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.quorvel.TestNotifications">
    <method name="Calls"><arg type="s" direction="out"/></method>
    <method name="Click"><arg type="u" direction="in"/></method>
    <method name="Close"><arg type="u" direction="in"/><arg type="u" direction="in"/></method>
  </interface>
</node>)";

// A null destination broadcasts the signal to every listener on the bus; the floating parameters
// are consumed by the call.
void emit(const char* signal, GVariant* parameters) {
  g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", signal,
                                parameters, nullptr);
}

// One handler for every method of both interfaces, chosen by method name alone, which works
// because no name appears in both interfaces.
void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  std::string m(method);
  // Checked before every other branch, so --silent wins over --refuse; GetServerInformation and
  // CloseNotification are still answered.
  if (silent && (m == "Notify" || m == "GetCapabilities")) {
    held.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(invocation)));
    return;
  }
  if (m == "GetCapabilities") {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&caps, "s", "body");
    g_variant_builder_add(&caps, "s", "actions");
    if (markup) g_variant_builder_add(&caps, "s", "body-markup");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
  } else if (m == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "qv-test", "quorvel", "1", "1.2"));
  } else if (m == "Notify" && refuse) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                               "notifications are turned off");
  } else if (m == "Notify") {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    // &s borrows the strings from parameters for this call only; as yields a new iterator and
    // @a{sv} a new reference, both released below. The icon, replaces and timeout are read but
    // never recorded.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    nlohmann::ordered_json call;
    call["id"] = next_id;
    call["appName"] = app;
    call["summary"] = summary;
    call["body"] = body;
    call["actions"] = nlohmann::ordered_json::array();
    const char* a;
    while (g_variant_iter_loop(actions, "&s", &a)) call["actions"].push_back(a);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    calls.push_back(call);
    // The click for the previous id goes out before the reply carrying the new one. Example: on
    // the second Notify next_id is 2, so ActionInvoked(1, "default") is emitted, then the reply 2,
    // and next_id becomes 3; the first Notify clicks nothing.
    if (click_before_reply && next_id > 1) emit("ActionInvoked", g_variant_new("(us)", next_id - 1, "default"));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id++));
  } else if (m == "CloseNotification") {
    guint32 id;
    g_variant_get(parameters, "(u)", &id);
    // Reason 3 is the specification's code for a notification closed by CloseNotification; the id
    // is not checked against anything recorded.
    emit("NotificationClosed", g_variant_new("(uu)", id, 3u));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "Calls") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", calls.dump().c_str()));
  } else if (m == "Click") {
    guint32 id;
    g_variant_get(parameters, "(u)", &id);
    // Click and Close emit their signal for any id given, recorded or not.
    emit("ActionInvoked", g_variant_new("(us)", id, "default"));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (m == "Close") {
    guint32 id, reason;
    g_variant_get(parameters, "(uu)", &id, &reason);
    emit("NotificationClosed", g_variant_new("(uu)", id, reason));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--markup") markup = true;
    else if (a == "--silent") silent = true;
    else if (a == "--refuse") refuse = true;
    else if (a == "--click-before-reply") click_before_reply = true;
  }
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  for (int i = 0; node->interfaces[i]; ++i)
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[i], &vtable, nullptr,
                                      nullptr, nullptr);
  // The objects are registered before the name is claimed, so once a client sees the name owned,
  // its calls are already answered. Flag 4 asks the bus not to queue this request when another
  // process owns the name.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) {
    std::fprintf(stderr, "RequestName: %s\n", error->message);
    return 1;
  }
  guint32 result;
  g_variant_get(reply, "(u)", &result);
  // 1 means this process became the primary owner; any other result ends the process instead of
  // leaving it waiting for the name.
  if (result != 1) {
    std::fprintf(stderr, "the name is taken\n");
    return 1;
  }
  // Nothing quits the loop, so the process runs until it is killed.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
