/*
 * Builds command error JSON with code and message members. It also rejects command calls from any
 * window whose label is not exactly main, using code COMMAND_NOT_FOR_PAGE.
 */
#include "command/command_error.hpp"

#include <fmt/format.h>

namespace qv {

Json serialize_command_error(const CommandError& e) {
  Json j = Json::object();
  j["code"] = e.code;
  j["message"] = e.message;
  return j;
}

std::expected<void, CommandError> require_main_window(std::string_view window_label) {
  if (window_label == "main") return {};
  return std::unexpected(
      CommandError{"COMMAND_NOT_FOR_PAGE", fmt::format("окно «{}» не может звать команды приложения", window_label)});
}

}  // namespace qv
