#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "command/registry.hpp"

namespace qv {

// The opening every page-facing application command shares: its managed state,
// then its arguments in the order given, then the main-window guard. The first
// failure is the rejection, so the order of checks is the same for every command.
//   auto opened = open_main_command<SshState, SshTarget>(call, "state", "target");
//   if (!opened) return std::unexpected(opened.error());
//   auto& [state, target] = *opened;
template <class State, class... Args, class... Keys>
std::expected<std::tuple<std::shared_ptr<State>, Args...>, Rejection> open_main_command(const Call& call,
                                                                                        std::string_view state_field,
                                                                                        Keys... keys) {
  static_assert(sizeof...(Args) == sizeof...(Keys), "one key per argument");
  auto state = call.state<State>(state_field);
  if (!state) return std::unexpected(state.error());

  std::tuple<std::optional<Args>...> read;
  std::optional<Rejection> failed;
  auto take = [&]<class A>(std::optional<A>& slot, std::string_view key) {
    auto value = call.arg<A>(key);
    if (!value) {
      failed = std::move(value.error());
      return false;
    }
    slot.emplace(std::move(*value));
    return true;
  };
  std::apply([&](auto&... slots) { return (take(slots, keys) && ...); }, read);
  if (failed) return std::unexpected(std::move(*failed));

  if (auto guard = require_main_window(call.window()); !guard) return reject(guard.error());
  return std::apply(
      [&](auto&... slots) {
        return std::tuple<std::shared_ptr<State>, Args...>(std::move(*state), std::move(*slots)...);
      },
      read);
}

}  // namespace qv
