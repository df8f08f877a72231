#pragma once
#include <functional>

#include "shell/bus/session_bus.hpp"

namespace qv::shell::bus {

// The answer of an asynchronous method call: the reply, or the error text.
using ReplyHandler = std::function<void(GVariantPtr reply, std::string error)>;

// Calls a method without waiting; `done` runs in the thread-default context of
// the caller (the session-bus thread when called there).
void call_async(GDBusConnection* connection, const char* destination, const char* path, const char* interface,
                const char* method, GVariant* parameters, const GVariantType* reply_type, int timeout_ms,
                ReplyHandler done);

}  // namespace qv::shell::bus
