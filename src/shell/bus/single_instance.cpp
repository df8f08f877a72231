/*
 * Keeps one running copy per session: setup registers a method object on the bus thread, then asks
 * for a well-known bus name. If another process owns the name, this one sends it its command line
 * and working directory and then calls handed_over_, which by default exits. In the owning process
 * the method handler answers the caller and passes the arguments on to on_second_launch_.
 */
#include "shell/bus/single_instance.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/bus/session_bus.hpp"
#include "state/dirs.hpp"

namespace qv::shell::bus {

namespace {

constexpr int kCallTimeoutMs = 5000;
// RequestName flag and answer codes of the D-Bus specification: do not queue, primary owner,
// already owner.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;

const char* kInterfaceXml = R"(<node>
  <interface name="com.tolvanu.quorvel.SingleInstance">
    <method name="ExecuteCallback">
      <arg name="args" type="as" direction="in"/>
      <arg name="cwd" type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// Bus names allow letters, digits, "_" and "-" in their elements; object paths no "-".
std::string identifier_part(bool for_path) {
  std::string out;
  // Example: an identifier "a.b-c" gives "a.b_c" for the name and "a/b_c" for the path.
  for (const char* p = kAppIdentifier; *p; ++p) {
    char c = *p;
    if (c == '.') out += for_path ? '/' : '.';
    else if (c == '-') out += '_';
    else out += c;
  }
  return out;
}

std::vector<std::string> own_arguments() {
  // The kernel lists the arguments NUL-separated, with a trailing NUL, so "app", NUL, "--x", NUL
  // gives "app" and "--x".
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string current_directory() {
  std::string buf(4096, '\0');
  // A failed getcwd sends an empty directory.
  if (!::getcwd(buf.data(), buf.size())) return {};
  // Cuts the buffer at the terminating NUL.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

// The name's request answer, or 0 when the bus did not answer.
guint32 request_name(GDBusConnection* connection) {
  GError* raw = nullptr;
  GVariantPtr reply(
      g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", single_instance_name().c_str(), kDoNotQueue),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
  GErrorPtr error(raw);
  // The error itself is dropped; 0 is not a code RequestName returns.
  if (!reply) return 0;
  guint32 result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  return result;
}

bool hand_over(GDBusConnection* connection) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const auto& a : own_arguments()) g_variant_builder_add(&args, "s", a.c_str());
  GError* raw = nullptr;
  GVariantPtr reply(g_dbus_connection_call_sync(
      connection, single_instance_name().c_str(), single_instance_path().c_str(), single_instance_name().c_str(),
      "ExecuteCallback", g_variant_new("(ass)", &args, current_directory().c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &raw));
  GErrorPtr error(raw);
  // The error is printed, and false lets setup ask for the name again.
  if (error) std::fprintf(stderr, "single instance: %s\n", error->message);
  return reply != nullptr;
}

}  // namespace

std::string single_instance_name() { return identifier_part(false) + ".SingleInstance"; }
std::string single_instance_path() { return "/" + identifier_part(true) + "/SingleInstance"; }

SingleInstancePlugin::SingleInstancePlugin(SecondLaunchHandler on_second_launch, std::function<void()> handed_over)
    : on_second_launch_(std::move(on_second_launch)),
      handed_over_(std::move(handed_over)) {
  // By default a handed-over launch flushes stdio and exits with success.
  if (!handed_over_)
    handed_over_ = [] {
      std::fflush(nullptr);
      std::exit(0);
    };
}

std::expected<void, std::string> SingleInstancePlugin::setup(AppHandle& app) {
  app_ = &app;
  auto& bus = SessionBus::instance();
  GDBusConnection* connection = bus.connection();
  if (!connection) {
    std::fprintf(stderr, "single instance: no session bus\n");
    return {};
  }
  // The object is in place before the name is owned, so no launch finds the name without it.
  bus.run([&] {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
    // Static because GDBus keeps the vtable pointer for the registration's lifetime.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<SingleInstancePlugin*>(data);
          GVariantIter* iter = nullptr;
          const char* cwd = nullptr;
          g_variant_get(parameters, "(as&s)", &iter, &cwd);
          std::vector<std::string> args;
          const char* a = nullptr;
          while (g_variant_iter_loop(iter, "&s", &a)) args.emplace_back(a);
          g_variant_iter_free(iter);
          std::string dir(cwd);
          // Answers before calling the handler, so the waiting second process is released even if
          // the handler takes long.
          g_dbus_method_invocation_return_value(invocation, nullptr);
          if (self->on_second_launch_) self->on_second_launch_(*self->app_, std::move(args), std::move(dir));
        },
        nullptr,
        nullptr,
        {}};
    // this is the user data, so the plug-in must outlive the registration.
    g_dbus_connection_register_object(connection, single_instance_path().c_str(), node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
  });

  for (int attempt = 0; attempt < 2; ++attempt) {
    guint32 result = request_name(connection);
    // Owning the name, now or before, makes this process the running copy.
    if (result == kPrimaryOwner || result == kAlreadyOwner) return {};
    if (result == 0) {
      std::fprintf(stderr, "single instance: the session bus did not answer\n");
      return {};
    }
    // After a failed hand-over the second round asks for the name again; two failures also end in
    // handed_over_.
    if (hand_over(connection)) break;
    // The running program may have just ended: try to take its place once.
  }
  handed_over_();
  return {};
}

}  // namespace qv::shell::bus
