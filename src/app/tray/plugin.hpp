#pragma once
// The plug-in "vek-tray": the tray icon with the menu the main page last sent,
// and what closing a window means (hide into the tray, ask, or end).
#include <expected>
#include <filesystem>
#include <string>

#include "shell/app_handle.hpp"
#include "shell/plugin.hpp"

namespace qv::app {

inline constexpr const char* kTrayNoticeMarker = "tray-notice-shown";

class TrayPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "vek-tray"; }
  // main thread: the icon, the managed TrayState and the menu of the last run
  std::expected<void, std::string> setup(shell::AppHandle& app) override;
  // main thread: close requests of "main", the server windows and the panel
  void on_event(shell::AppHandle& app, const shell::RunEvent& event, bool& prevent) override;
};

// any thread: the one-time notice as a desktop notification; failures are printed
void show_tray_notice(shell::AppHandle& app, const std::string& text);

// any thread: creates the directory and the empty marker file in it
std::expected<void, std::string> write_tray_notice_marker(const std::filesystem::path& dir);

}  // namespace qv::app
