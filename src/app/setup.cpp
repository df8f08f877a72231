#include "app/setup.hpp"

#include "app/command_setup.hpp"
#include "commands/app/exit_gate.hpp"
#include "commands/appearance/appearance_commands.hpp"
#include "shell/app.hpp"
#include "state/dirs.hpp"

namespace qv::app {

std::expected<void, std::string> setup(shell::AppHandle& app, Runtime& runtime,
                                       std::chrono::milliseconds watchdog_delay) {
  app.states().manage(std::make_shared<ExitGate>());
  auto config_dir = app_config_dir();
  if (!config_dir) return std::unexpected(config_dir.error());

  // The previous version's appearance file is carried over with main's theme,
  // and main gets the stored look before its page paints.
  DesktopTheme main_theme = DesktopTheme::Unknown;
  bool has_main = app.window_exists("main");
  if (has_main) {
    if (auto t = app.window_theme("main"))
      main_theme = *t == shell::WindowTheme::Dark ? DesktopTheme::Dark : DesktopTheme::Light;
  }
  WindowAppearance look = prepare_main_appearance(*config_dir, main_theme);
  if (has_main) {
    app.window_set_background("main", look.background.r, look.background.g, look.background.b);
    std::optional<shell::WindowTheme> theme;
    if (look.theme == Theme::Light) theme = shell::WindowTheme::Light;
    if (look.theme == Theme::Dark) theme = shell::WindowTheme::Dark;
    app.window_set_theme("main", theme);
  }

  // The window the watchdog looks at belongs to the shell; it holds it weakly.
  std::weak_ptr<shell::AppHandle> handle;
  if (auto* shell_app = dynamic_cast<shell::App*>(&app)) handle = shell_app->shared_from_this();
  spawn_startup_watchdog(runtime, handle, watchdog_delay);

  return manage_command_states(app.states());
}

}  // namespace qv::app
