/*
 * Builds the command permission table and answers whether a window, showing a local or a remote
 * page, may call a command. Each command key maps to a list of grants that build up in grant
 * order, and allows succeeds on the first grant whose origin kind and window glob both fit. Remote
 * origins are checked by parsing the page URL with GLib and comparing only scheme and host. Window
 * labels go through a small glob matcher whose only special character is the star. Pattern texts
 * are constants, so a bad one aborts while the table is built.
 */
#include "context/permissions.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/glib_handles.hpp"

namespace qv::context {

namespace {

// Stops the program instead of returning an error, because compile is only fed constant patterns,
// so a bad one is a mistake in the table itself.
[[noreturn]] void bad_pattern(std::string_view text) {
  std::fprintf(stderr, "недопустимый образец адреса: %.*s\n", static_cast<int>(text.size()), text.data());
  std::abort();
}

// Gives the same grant to each name with the prefix glued on: e.g. "plugin:dialog|" and "open"
// make the key "plugin:dialog|open".
void grant_all(PermissionTable& t, std::string_view prefix, std::initializer_list<std::string_view> names,
               const Grant& g) {
  for (auto n : names) t.grant(fmt::format("{}{}", prefix, n), g);
}

}  // namespace

RemotePattern RemotePattern::compile(std::string_view text) {
  // Only "<scheme>://<host>:*" is ever written in the table.
  auto sep = text.find("://");
  // sep == 0 rejects a text that has nothing before "://".
  if (sep == std::string_view::npos || sep == 0) bad_pattern(text);
  auto rest = text.substr(sep + 3);
  if (!rest.ends_with(":*") || rest.size() == 2) bad_pattern(text);
  return RemotePattern{std::string(text.substr(0, sep)), std::string(rest.substr(0, rest.size() - 2))};
}

bool RemotePattern::matches(std::string_view url) const {
  // An unparsable URL, or one without a scheme or host, never matches; the port is never looked
  // at, which is what ":*" stands for.
  GUriPtr uri(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  // The scheme is compared case-insensitively, the host byte for byte.
  return scheme && host && g_ascii_strcasecmp(scheme, this->scheme.c_str()) == 0 && this->host == host;
}

bool glob_matches(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one backtrack point: "*" is the only special character.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool PermissionTable::allows(std::string_view key, std::string_view window, const PageOrigin& origin) const {
  auto it = entries_.find(key);
  // A key that was never granted is refused outright.
  if (it == entries_.end()) return false;
  for (const auto& g : it->second) {
    // A grant without a remote pattern serves embedded pages only, and one with a pattern serves
    // remote pages only, so a remote page never inherits a local grant.
    bool origin_ok = g.remote ? (!origin.local && g.remote->matches(origin.url)) : origin.local;
    if (!origin_ok) continue;
    for (const auto& w : g.windows)
      if (glob_matches(w, window)) return true;
  }
  return false;
}

std::string acl_rejection(std::string_view key) { return fmt::format("Command {} not allowed by ACL", key); }

PermissionTable build_permission_table() {
  PermissionTable t;
  // The grant used by the blocks below: embedded pages in the window labelled "main".
  const Grant main_only{std::nullopt, {"main"}};

  grant_all(t, "",
            {"agent_latest_version",
             "app_start_hidden",
             "app_update_check",
             "app_update_install",
             "app_update_later",
             "get_appearance",
             "notifications_exit_arm",
             "notifications_exit_held",
             "notifications_exit_ready",
             "save_appearance",
             "server_active",
             "server_close",
             "server_forget",
             "server_open",
             "server_recover_access",
             "server_update_agent",
             "servers_list",
             "ssh_connect",
             "ssh_disconnect",
             "ssh_install_agent",
             "ssh_probe_host",
             "ssh_run_preflight",
             "ssh_trust_host",
             "tray_launch",
             "tray_quit",
             "tray_set_menu"},
            main_only);
  grant_all(t, "plugin:vds-notifications|", {"deliver", "load", "save"}, main_only);
  grant_all(t, "plugin:autostart|", {"disable", "enable", "is_enabled"}, main_only);
  grant_all(t, "plugin:dialog|", {"open"}, main_only);
  grant_all(t, "plugin:window|",
            {"activity_name",
             "available_monitors",
             "current_monitor",
             "cursor_position",
             "get_all_windows",
             "inner_position",
             "inner_size",
             "internal_toggle_maximize",
             "is_always_on_top",
             "is_closable",
             "is_decorated",
             "is_enabled",
             "is_focused",
             "is_fullscreen",
             "is_maximizable",
             "is_minimizable",
             "is_minimized",
             "is_resizable",
             "is_visible",
             "monitor_from_point",
             "outer_position",
             "outer_size",
             "primary_monitor",
             "scale_factor",
             "scene_identifier",
             "set_theme",
             "show",
             "theme",
             "title"},
            main_only);
  grant_all(t, "plugin:webview|", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
            main_only);
  grant_all(t, "plugin:app|",
            {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
             "version", "shell_version"},
            main_only);
  grant_all(t, "plugin:path|",
            {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
            main_only);
  grant_all(t, "plugin:image|", {"from_bytes", "from_path", "new", "rgba", "size"}, main_only);
  grant_all(t, "plugin:resources|", {"close"}, main_only);
  grant_all(t, "plugin:menu|",
            {"append",
             "create_default",
             "get",
             "insert",
             "is_checked",
             "is_enabled",
             "items",
             "new",
             "popup",
             "prepend",
             "remove",
             "remove_at",
             "set_accelerator",
             "set_as_app_menu",
             "set_as_help_menu_for_nsapp",
             "set_as_window_menu",
             "set_as_windows_menu_for_nsapp",
             "set_checked",
             "set_enabled",
             "set_icon",
             "set_text",
             "text"},
            main_only);
  grant_all(t, "plugin:tray|",
            {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
             "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
            main_only);

  // Two separate grants rather than one grant with two globs; allows accepts either one, so the
  // effect is the same.
  for (auto key : {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten"}) {
    t.grant(key, Grant{std::nullopt, {"main"}});
    t.grant(key, Grant{std::nullopt, {"tray-panel"}});
  }

  grant_all(t, "", {"tray_menu", "tray_panel_hide", "tray_panel_resize", "tray_select"},
            Grant{std::nullopt, {"tray-panel"}});

  const RemotePattern agent_page = RemotePattern::compile("http://127.0.0.1:*");
  for (auto key : {"server_leave", "plugin:window|close", "plugin:window|is_maximized", "plugin:window|minimize",
                   "plugin:window|start_dragging", "plugin:window|toggle_maximize"}) {
    t.grant(key, Grant{std::nullopt, {"server-*"}});
    t.grant(key, Grant{agent_page, {"server-*"}});
    t.grant(key, Grant{std::nullopt, {"main"}});
  }
  return t;
}

}  // namespace qv::context
