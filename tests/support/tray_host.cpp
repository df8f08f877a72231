// A tray host for the tests: owns org.kde.StatusNotifierWatcher on the test's
// session bus and says a host is registered, so a tray icon exports its item.
// The control interface org.quorvel.TestTrayHost answers Items() with a JSON
// list of {"bus", "path"} for every item registered so far.
#include <gio/gio.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

// Both interfaces are served on one object path, and main registers them by index, so the watcher
// interface must stay first and the control interface second.
const char* kIntrospection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.quorvel.TestTrayHost">
    <method name="Items"><arg type="s" direction="out"/></method>
  </interface>
</node>)";

struct Item {
  std::string bus, path;
};
// Registrations only accumulate for the life of the process, so Items() and the property list
// report every item registered so far.
std::vector<Item> items;

void on_call(GDBusConnection* connection, const char* sender, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  std::string name = method;
  if (name == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    // An item names either its object path (on the caller's connection) or a bus name.
    Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
    items.push_back(item);
    // The identifier joins bus and path with no separator; it is the same string that on_get lists
    // for RegisteredStatusNotifierItems.
    std::string id = item.bus + item.path;
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", id.c_str()), nullptr);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "RegisterStatusNotifierHost") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "Items") {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& i : items) out.push_back({{"bus", i.bus}, {"path", i.path}});
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", out.dump().c_str()));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

// Only two property names are tested; any other name, including RegisteredStatusNotifierItems,
// falls through to the list of registered items.
GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer) {
  std::string name = property;
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const auto& i : items) g_variant_builder_add(&b, "s", (i.bus + i.path).c_str());
  return g_variant_builder_end(&b);
}

// No setter is given, matching the read-only access of all three properties in the introspection
// data.
const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};

}  // namespace

int main() {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // The two iterations match the two interfaces declared in kIntrospection.
  for (int i = 0; i < 2; ++i)
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[i], &kVtable, nullptr, nullptr,
                                      nullptr);
  // DO_NOT_QUEUE makes the request fail at once when another owner holds the name, rather than
  // waiting in line. The only handler given is for a name that is lost or not acquired, and it
  // quits the loop, so the process ends instead of serving without the watcher name.
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
      [](GDBusConnection*, const char*, gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); }, loop, nullptr);
  g_main_loop_run(loop);
  return 0;
}
