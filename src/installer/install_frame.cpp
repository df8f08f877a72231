/*
 * Builds the JSON progress events of an installation and maps the server's "uname -m" output to a
 * supported architecture.
 */
#include "installer/install_frame.hpp"

#include "base/utf8.hpp"

namespace qv {

Json step_started_event(std::string_view step_id) { return {{"kind", "stepStarted"}, {"stepId", step_id}}; }
Json step_finished_event(std::string_view step_id) { return {{"kind", "stepFinished"}, {"stepId", step_id}}; }
Json step_failed_event(std::string_view step_id, const CommandError& error) {
  return {{"kind", "stepFailed"}, {"stepId", step_id}, {"code", error.code}, {"message", error.message}};
}
Json log_event(std::string_view line) { return {{"kind", "log"}, {"line", line}}; }
Json completed_event() { return {{"kind", "completed"}}; }

std::expected<ServerArch, InstallError> parse_server_arch(std::string_view text) {
  std::string_view t = trim_unicode_space(text);
  // Surrounding whitespace is trimmed first, and the amd64 and arm64 aliases are accepted too:
  // e.g. " arm64\n" gives Aarch64.
  if (t == "x86_64" || t == "amd64") return ServerArch::X86_64;
  if (t == "aarch64" || t == "arm64") return ServerArch::Aarch64;
  // Any other value fails as UnsupportedArch, carrying the trimmed text for the message.
  return std::unexpected(InstallError{InstallError::Kind::UnsupportedArch, std::string(t), {}});
}

}  // namespace qv
