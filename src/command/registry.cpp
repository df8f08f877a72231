/*
 * Resolves a page's per-call channel argument and keeps application commands by exact name. invoke
 * looks the name up and runs the handler on the calling thread, whatever mode it was registered
 * with.
 */
#include "command/registry.hpp"

namespace qv {

std::expected<Channel, Rejection> Call::channel(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return std::unexpected(Json(fmt::format("command {} missing required key {}", command_, key)));
  // Only an object whose single key is "$channel" counts. An id that does not decode as an
  // unsigned 64-bit number falls through to the same argument error as any other shape.
  if (v->is_object() && v->size() == 1 && v->contains("$channel")) {
    auto id = json::decode<std::uint64_t>((*v)["$channel"]);
    if (id) return Channel(host_, *id, window_);
  }
  return std::unexpected(argument_error(key, json::invalid_type(*v, "a channel")));
}

bool CommandRegistry::add(std::string name, CommandMode mode, CommandHandler handler) {
  return entries_.try_emplace(std::move(name), Entry{mode, std::move(handler)}).second;
}

const CommandRegistry::Entry* CommandRegistry::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

Answer CommandRegistry::invoke(const Call& call) const {
  const Entry* e = find(call.command());
  if (!e) return reject_text(fmt::format("Command {} not found", call.command()));
  return e->handler(call);
}

}  // namespace qv
