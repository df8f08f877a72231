/*
 * Answers tray_launch with two things: whether the process was started with --minimized, and
 * whether a tray icon can show. The second needs the tray plug-in's marker state and a desktop
 * that is not plain GNOME.
 */
#include "commands/app/tray_launch.hpp"

#include <glib.h>

#include <cstdlib>

namespace qv::app {

bool tray_available_for(const char* current_desktop) {
  // A null or non-UTF-8 value is treated as empty. Empty has no "gnome" part, so it counts as
  // showing tray icons.
  std::string value = current_desktop && g_utf8_validate(current_desktop, -1, nullptr) ? current_desktop : "";
  bool gnome = false, friendly = false;
  std::size_t start = 0;
  for (;;) {
    auto end = value.find(':', start);
    std::string part = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (auto& c : part) c = g_ascii_tolower(c);
    if (part == "gnome") gnome = true;
    if (part == "ubuntu" || part == "unity" || part == "budgie") friendly = true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Parts are compared case-insensitively, split on ':'. "ubuntu:GNOME" sets both flags and gives
  // true, "GNOME" alone gives false, and "KDE" gives true.
  return !gnome || friendly;
}

bool tray_available(const ManagedState& states) {
  return states.get<TrayIconMade>() && tray_available_for(std::getenv("XDG_CURRENT_DESKTOP"));
}

void register_tray_launch_command(CommandRegistry& registry) {
  registry.add("tray_launch", CommandMode::Inline, [](const Call& call) -> Answer {
    bool minimized = false;
    if (auto launch = call.states().get<LaunchArguments>())
      for (const auto& a : launch->args)
        if (a == "--minimized") minimized = true;
    Json out = Json::object();
    out["minimized"] = minimized;
    out["trayAvailable"] = tray_available(call.states());
    return out;
  });
}

}  // namespace qv::app
