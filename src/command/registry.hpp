#pragma once
#include <fmt/format.h>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/traits.hpp"
#include "command/command_error.hpp"
#include "command/host.hpp"
#include "command/managed_state.hpp"
#include "json/decode.hpp"
#include "json/json.hpp"
#include "json/wipe.hpp"

namespace qv {

// What rejects a page's call: the JSON of a CommandError, or a plain JSON string
// from the shell (argument errors, unknown commands) or a plug-in.
using Rejection = Json;
using Answer = std::expected<Json, Rejection>;

inline std::unexpected<Rejection> reject(const CommandError& e) { return std::unexpected(serialize_command_error(e)); }
inline std::unexpected<Rejection> reject_text(std::string text) { return std::unexpected(Json(std::move(text))); }

// One call of a command by a page.
class Call {
 public:
  Call(std::string command, std::string window, Json args, std::shared_ptr<ManagedState> states,
       std::shared_ptr<CommandHost> host)
      : command_(std::move(command)),
        window_(std::move(window)),
        args_(std::move(args)),
        states_(std::move(states)),
        host_(std::move(host)) {}
  // The arguments may carry a password: every copy wipes its own when done.
  ~Call() { json::wipe_strings(args_); }
  Call(const Call&) = default;
  Call(Call&&) = default;
  Call& operator=(const Call&) = delete;
  Call& operator=(Call&&) = delete;

  const std::string& command() const { return command_; }
  // the label of the window whose page made the call
  const std::string& window() const { return window_; }
  const Json& args() const { return args_; }
  ManagedState& states() const { return *states_; }
  CommandHost& host() const { return *host_; }
  const std::shared_ptr<CommandHost>& host_ptr() const { return host_; }

  // The argument under its camelCase key. Missing (unless T is optional) or
  // undecodable gives the shell's argument error text.
  template <class T>
  std::expected<T, Rejection> arg(std::string_view key) const {
    const Json* v = find(key);
    if (!v) {
      if constexpr (is_optional<T>::value) return T{};
      return std::unexpected(Json(fmt::format("command {} missing required key {}", command_, key)));
    }
    auto r = json::Decoder<T>::decode(*v);
    if (!r) return std::unexpected(argument_error(key, r.error()));
    return std::move(*r);
  }

  // A per-call channel argument ({"$channel": id}).
  std::expected<Channel, Rejection> channel(std::string_view key) const;

  // A managed state the command takes; its absence is the shell's state error.
  template <class T>
  std::expected<std::shared_ptr<T>, Rejection> state(std::string_view name) const {
    auto s = states_->get<T>();
    if (!s)
      return std::unexpected(Json(fmt::format(
          "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", name,
          command_)));
    return s;
  }

  Json argument_error(std::string_view key, std::string_view reason) const {
    return Json(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
  }

 private:
  const Json* find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(std::string(key));
    return it == args_.end() ? nullptr : &*it;
  }

  std::string command_;
  std::string window_;
  Json args_;
  std::shared_ptr<ManagedState> states_;
  std::shared_ptr<CommandHost> host_;
};

// Inline commands run on the caller's thread (the main thread in the program);
// tasks run on the run time's workers and may block there.
enum class CommandMode { Inline, Task };

using CommandHandler = std::function<Answer(const Call&)>;

// Application commands by exact name.
class CommandRegistry {
 public:
  struct Entry {
    CommandMode mode;
    CommandHandler handler;
  };

  // false when the name is taken (the first registration stays)
  bool add(std::string name, CommandMode mode, CommandHandler handler);
  const Entry* find(std::string_view name) const;

  // Runs the command on this thread whatever its mode; an unknown name gives
  // "Command {} not found".
  Answer invoke(const Call& call) const;

 private:
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace qv
