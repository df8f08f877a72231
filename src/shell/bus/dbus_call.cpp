/*
 * Wraps an asynchronous GDBus method call so its answer arrives at one std::function with the
 * reply and the error text. The handler is boxed on the heap as user data and freed by the
 * completion callback.
 */
#include "shell/bus/dbus_call.hpp"

namespace qv::shell::bus {

void call_async(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                const char* method, GVariant* parameters, const GVariantType* reply_type, int timeout_ms,
                ReplyHandler done) {
  auto* boxed = new ReplyHandler(std::move(done));
  // NO_AUTO_START: a service that is not running yields an error instead of being started by the
  // bus.
  g_dbus_connection_call(
      connection, destination, path, interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START,
      timeout_ms, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back ownership of the box so it is freed once the handler returns.
        std::unique_ptr<ReplyHandler> handler(static_cast<ReplyHandler*>(data));
        GError* raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        GErrorPtr error(raw);
        (*handler)(std::move(reply), error ? std::string(error->message) : std::string());
      },
      boxed);
}

}  // namespace qv::shell::bus
