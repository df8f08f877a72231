/*
 * Sets up the tray plug-in and decides what closing a window does. setup reads the language from
 * the appearance file and creates the native menu and icon. It then records TrayState with the
 * config directory and whether the notice marker exists, and restores the saved menu when it
 * matches that language. Close requests reach on_event and are decided from the stored snapshot
 * under the state's lock. The first hide to the tray shows a desktop notice and writes a marker
 * file so later runs skip it.
 */
#include "app/tray/plugin.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/tray/actions.hpp"
#include "app/tray/commands.hpp"
#include "app/tray/image.hpp"
#include "app/tray/menu.hpp"
#include "app/tray/tray_state.hpp"
#include "commands/app/exit_gate.hpp"
#include "commands/app/tray_launch.hpp"
#include "commands/servers/state.hpp"
#include "commands/servers/window_registry.hpp"
#include "json/strict_reader.hpp"
#include "shell/app.hpp"
#include "shell/bus/notifications.hpp"
#include "shell/tray/tray_icon.hpp"
#include "state/appearance_file.hpp"
#include "state/dirs.hpp"
#include "state/file_helpers.hpp"

namespace qv::app {

namespace {

void print(std::string_view text) { std::fprintf(stderr, "трей: %.*s\n", static_cast<int>(text.size()), text.data()); }

// The first of LANGUAGE's entries, else LC_ALL, LC_MESSAGES, LANG.
std::optional<std::string> system_locale() {
  // LANGUAGE is a colon list: "ru:en" yields "ru"; an empty first entry falls through to the other
  // variables.
  if (const char* language = std::getenv("LANGUAGE"); language && *language) {
    std::string first(language);
    first = first.substr(0, first.find(':'));
    if (!first.empty()) return first;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* v = std::getenv(name); v && *v) return std::string(v);
  return std::nullopt;
}

// The tray menu of an earlier run, when it is usable and in today's language.
void restore_menu(shell::AppHandle& app, const std::filesystem::path& config_dir, Language language,
                  std::expected<void, std::string>& result) {
  auto text = read_file_capped(config_dir / kTrayMenuFile, kTraySnapshotMaxBytes);
  // Any failed step below leaves result untouched, so a missing or broken file is not an error.
  if (!text) return;
  auto snapshot = parse_tray_snapshot(*text);
  // A menu saved in another language is ignored until the page sends a fresh one.
  if (!snapshot || snapshot->language != word(language)) return;
  auto value = json::parse_strict(*text);
  if (!value) return;
  result = apply_tray_menu(app.states(), *snapshot, *value);
}

enum class CloseDecision { End, Ask, Hide, HideAndNotify };

// Under the state's lock; also copies the notice text.
CloseDecision decide_close(shell::AppHandle& app, TrayState& state, std::string& notice) {
  std::lock_guard lock(state.mutex);
  // No snapshot means the page never sent a menu, so closing ends the program.
  if (!state.snapshot) return CloseDecision::End;
  notice = state.snapshot->notice.text;
  // Hiding needs both the page's close_to_tray and a usable tray; otherwise confirm_quit picks
  // asking over ending.
  if (state.snapshot->close_to_tray && tray_available(app.states()))
    return state.notice_shown ? CloseDecision::Hide : CloseDecision::HideAndNotify;
  return state.snapshot->confirm_quit ? CloseDecision::Ask : CloseDecision::End;
}

void notice_once(shell::AppHandle& app, TrayState& state, const std::string& text) {
  // The notice is shown before the flag and marker are set, so a failed marker write still counts
  // as shown for this run.
  show_tray_notice(app, text);
  {
    std::lock_guard lock(state.mutex);
    state.notice_shown = true;
  }
  if (auto w = write_tray_notice_marker(state.config_dir); !w) print(w.error());
}

void close_main(shell::AppHandle& app, bool& prevent) {
  // main is always kept open by the shell here; the decision does the ending, hiding or asking.
  prevent = true;
  TrayState& state = tray_state(app.states());
  std::string notice;
  switch (decide_close(app, state, notice)) {
    case CloseDecision::End: app.request_exit(0); break;
    case CloseDecision::Ask:
      if (auto r = emit_to_main(app, "vek-tray-quit"); !r) print(r.error());
      break;
    case CloseDecision::Hide: app.window_hide("main"); break;
    case CloseDecision::HideAndNotify:
      app.window_hide("main");
      notice_once(app, state, notice);
      break;
  }
}

void close_server_window(shell::AppHandle& app, const std::string& label, bool& prevent) {
  // A window whose server was left, or any server window while a leave is requested, closes
  // normally.
  if (auto servers = app.states().get<ServerState>();
      servers && (servers->leave_requested.load() || server_window_left(*servers, label)))
    return;
  TrayState& state = tray_state(app.states());
  std::string notice;
  auto decision = decide_close(app, state, notice);
  // End and Ask never stop a server window; only the hide decisions do.
  if (decision != CloseDecision::Hide && decision != CloseDecision::HideAndNotify) return;
  prevent = true;
  app.window_hide(label);
  if (decision == CloseDecision::HideAndNotify) notice_once(app, state, notice);
}

}  // namespace

std::expected<void, std::string> TrayPlugin::setup(shell::AppHandle& app) {
  auto config_dir = app_config_dir();
  if (!config_dir) return std::unexpected(config_dir.error());
  AppearanceHint hint;
  hint.locale = system_locale();
  Language language = window_appearance(*config_dir, hint).language;

  // Menu events come on the main thread while the application lives.
  std::weak_ptr<shell::App> weak;
  // The menu callback holds the app weakly, so it does not keep it alive.
  if (auto* shell_app = dynamic_cast<shell::App*>(&app)) weak = shell_app->shared_from_this();
  auto menu = shell::NativeMenu::create([weak](const std::string& id) {
    if (auto a = weak.lock()) on_tray_menu_event(*a, id);
  });
  auto icons = std::make_shared<shell::TrayIcons>();
  app.states().manage(icons);
  // Re-read so icons is the instance the state store now holds.
  icons = app.states().get<shell::TrayIcons>();
  // The runtime directory first; where it cannot hold the picture (unset
  // variables fall back elsewhere, a broken one does not), the cache directory.
  std::vector<std::filesystem::path> icon_dirs{std::filesystem::path(g_get_user_runtime_dir()) / kAppIdentifier};
  if (auto cache = app_cache_dir()) icon_dirs.push_back(*cache / "tray-icon");
  auto icon = shell::TrayIcon::create(kAppIdentifier, tray_image(), icon_dirs, menu);
  if (!icon) {
    // Without an icon there is no tray: closing ends or asks, a minimised
    // start shows main, and main stays the way in.
    print(icon.error().text());
    // menu is dropped so TrayState holds no native menu and apply_tray_menu skips rebuilding.
    menu.reset();
  } else {
    icons->add(kTrayIconId, *icon);
    app.states().manage(std::make_shared<TrayIconMade>());
  }

  auto state = std::make_shared<TrayState>();
  state->config_dir = *config_dir;
  struct stat st;
  // lstat only tests existence; a marker from an earlier run keeps the notice from showing again.
  state->notice_shown = ::lstat((*config_dir / kTrayNoticeMarker).c_str(), &st) == 0;
  state->native_menu = std::move(menu);
  app.states().manage(std::move(state));

  std::expected<void, std::string> restored;
  // Runs after TrayState is managed, since apply_tray_menu reads it.
  restore_menu(app, *config_dir, language, restored);
  return restored;
}

void TrayPlugin::on_event(shell::AppHandle& app, const shell::RunEvent& event, bool& prevent) {
  if (event.kind != shell::RunEvent::Kind::WindowCloseRequested) return;
  if (event.window == "tray-panel") {
    // The panel is only hidden on close, never destroyed.
    prevent = true;
    if (auto r = tray_panel_hide(app); !r) print(r.error());
  } else if (event.window == "main") {
    close_main(app, prevent);
  } else if (event.window.starts_with("server-")) {
    close_server_window(app, event.window, prevent);
  }
}

void show_tray_notice(shell::AppHandle& app, const std::string& text) {
  auto notifications = app.states().get<shell::bus::NotificationState>();
  if (!notifications) {
    std::fputs("трей: уведомление не показано: уведомления недоступны\n", stderr);
    return;
  }
  notifications->show_async(shell::bus::DesktopNotification{text, "", Json::object()},
                            [](const shell::bus::NotificationState::ShowResult& r) {
                              if (!r) std::fprintf(stderr, "трей: уведомление не показано: %s\n", r.error().c_str());
                            });
}

std::expected<void, std::string> write_tray_notice_marker(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error_text(ec));
  // O_TRUNC leaves an existing marker empty; only its presence is read.
  int fd = ::open((dir / kTrayNoticeMarker).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(io_error_text({errno, std::system_category()}));
  ::close(fd);
  return {};
}

}  // namespace qv::app
