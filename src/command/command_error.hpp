#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace qv {

// The rejection of every application command: a fixed code and a Russian message.
struct CommandError {
  std::string code;
  std::string message;
  bool operator==(const CommandError&) const = default;
};

// {"code": …, "message": …}, code first.
Json serialize_command_error(const CommandError& e);

// Passes only the window labelled exactly "main".
std::expected<void, CommandError> require_main_window(std::string_view window_label);

}  // namespace qv
