#pragma once
// Starts the test tray host (support/tray_host.cpp) on the test's session bus
// and reads the registered tray item the way a desktop's tray does: its
// properties, its menu through com.canonical.dbusmenu, clicks with Event.
#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/notification_service.hpp"
#include "support/process.hpp"

namespace qv::test {

// The dbusmenu id of the first entry, at any depth, whose label matches; 0 when none does.
template <class Json>
int menu_entry_id(const Json& menu, const std::function<bool(const std::string&)>& matches) {
  for (const auto& e : menu) {
    if (matches(e.value("label", ""))) return e["id"].template get<int>();
    if (int id = menu_entry_id(e["children"], matches)) return id;
  }
  return 0;
}

class TestTrayHost {
 public:
  TestTrayHost() : process_({QV_TRAY_HOST}) {
    ready_ = eventually([] { return name_has_owner("org.kde.StatusNotifierWatcher"); });
  }
  ~TestTrayHost() {
    process_.kill();
    eventually([] { return !name_has_owner("org.kde.StatusNotifierWatcher"); });
  }
  bool ready() const { return ready_; }

  // The last item registered: {"bus", "path"}, null before any.
  nlohmann::json item() {
    GVariant* r = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.quorvel.TestTrayHost", "Items",
                       nullptr, G_VARIANT_TYPE("(s)"));
    if (!r) return nullptr;
    const char* text = nullptr;
    g_variant_get(r, "(&s)", &text);
    auto items = nlohmann::json::parse(text);
    g_variant_unref(r);
    return items.empty() ? nlohmann::json(nullptr) : items.back();
  }

  // A property of the item's org.kde.StatusNotifierItem interface, as text.
  std::optional<std::string> item_property(const char* name) {
    auto i = item();
    if (i.is_null()) return std::nullopt;
    GVariant* r = call(i["bus"].get<std::string>().c_str(), i["path"].get<std::string>().c_str(),
                       "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"));
    if (!r) return std::nullopt;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string out =
        g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
            ? g_variant_get_string(v, nullptr)
            : "";
    g_variant_unref(v);
    g_variant_unref(r);
    return out;
  }

  // The menu as GetLayout gives it: {"id", "label", "enabled", "type",
  // "toggle-type", "toggle-state", "children"} per entry, below the root.
  nlohmann::json menu() {
    auto i = item();
    auto path = item_property("Menu");
    if (i.is_null() || !path) return nullptr;
    GVariant* r = call(i["bus"].get<std::string>().c_str(), path->c_str(), "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr);
    if (!r) return nullptr;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(r, "(u@(ia{sv}av))", &revision, &root);
    auto out = node(root)["children"];
    g_variant_unref(root);
    g_variant_unref(r);
    return out;
  }

  // A click on the entry with that dbusmenu id.
  bool click(int id) {
    auto i = item();
    auto path = item_property("Menu");
    if (i.is_null() || !path) return false;
    GVariant* r = call(i["bus"].get<std::string>().c_str(), path->c_str(), "com.canonical.dbusmenu", "Event",
                       g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
    if (!r) return false;
    g_variant_unref(r);
    return true;
  }

 private:
  static nlohmann::json node(GVariant* v) {
    gint32 id = 0;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(v, "(i@a{sv}@av)", &id, &props, &children);
    nlohmann::json out = {{"id", id}, {"enabled", true}, {"children", nlohmann::json::array()}};
    GVariantIter it;
    g_variant_iter_init(&it, props);
    const char* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) out[key] = g_variant_get_string(value, nullptr);
      else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out[key] = g_variant_get_boolean(value) != FALSE;
      else if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) out[key] = g_variant_get_int32(value);
      g_variant_unref(value);
    }
    GVariantIter c;
    g_variant_iter_init(&c, children);
    GVariant* child = nullptr;
    while (g_variant_iter_next(&c, "v", &child)) {
      out["children"].push_back(node(child));
      g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
    return out;
  }

  static GVariant* call(const char* bus, const char* path, const char* iface, const char* method, GVariant* params,
                        const GVariantType* reply) {
    return g_dbus_connection_call_sync(test_bus(), bus, path, iface, method, params, reply, G_DBUS_CALL_FLAGS_NONE,
                                       5000, nullptr, nullptr);
  }

  ChildProcess process_;
  bool ready_ = false;
};

}  // namespace qv::test
