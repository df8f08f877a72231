#pragma once
// The tray commands of the main page and of the tray panel.
#include <expected>
#include <string>

#include "command/registry.hpp"
#include "shell/app_handle.hpp"

namespace qv::app {

// tray_set_menu, tray_select, tray_quit, tray_menu, tray_panel_hide, tray_panel_resize
void register_tray_commands(CommandRegistry& registry);

// tray_panel_hide's work, also run on the panel's window events
std::expected<void, std::string> tray_panel_hide(shell::AppHandle& app);

// The panel page's layout, logical pixels.
struct CardRect {
  double x = 0, y = 0, width = 0, height = 0;
};
struct PanelLayout {
  double width = 0, height = 0;
  CardRect card;
};

// Finite, within 0..4096, a card of some size inside the page (one pixel of slack).
bool panel_layout_in_bounds(const PanelLayout& layout);

}  // namespace qv::app
