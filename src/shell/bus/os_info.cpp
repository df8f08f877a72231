/*
 * Answers the "os" page commands with fixed platform strings, uname fields and the locale from the
 * environment.
 */
#include "shell/bus/os_info.hpp"

#include <sys/utsname.h>

#include <cstdlib>

namespace qv::shell::bus {

std::optional<std::string> system_locale() {
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(variable);
    if (!v || !*v) continue;
    std::string text(v);
    // Drops the list tail, encoding and modifier: "de_DE.UTF-8@euro" becomes "de_DE", then
    // "de-DE"; "fr:en" in LANGUAGE keeps "fr".
    text = text.substr(0, text.find(':'));
    text = text.substr(0, text.find('.'));
    text = text.substr(0, text.find('@'));
    if (text.empty()) continue;
    // A C or POSIX locale ends the search rather than falling through to the next variable.
    if (text == "C" || text == "POSIX") return std::nullopt;
    for (char& c : text)
      if (c == '_') c = '-';
    return text;
  }
  return std::nullopt;
}

// Unknown commands return false without calling respond.
bool OsInfoPlugin::dispatch(const Call& call, std::function<void(Answer)> respond) {
  utsname u{};
  ::uname(&u);
  const auto& c = call.command();
  Json answer;
  if (c == "platform" || c == "os_type") answer = "linux";
  else if (c == "family") answer = "unix";
  else if (c == "arch") answer = u.machine;
  else if (c == "version") answer = u.release;
  else if (c == "hostname") answer = u.nodename;
  else if (c == "exe_extension") answer = "";
  else if (c == "eol") answer = "\n";
  else if (c == "locale") answer = system_locale() ? Json(*system_locale()) : Json(nullptr);
  else return false;
  respond(std::move(answer));
  return true;
}

}  // namespace qv::shell::bus
