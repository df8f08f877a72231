/*
 * Registers the tray commands. tray_set_menu parses the page's menu, saves it when its canonical
 * text changed and applies it to the native menu, while tray_menu returns the stored JSON. The
 * panel commands hide the tray-panel window or check a proposed layout. The JSON decoders for the
 * layout records sit in qv::json so call.arg can read them.
 */
#include "app/tray/commands.hpp"

#include <cmath>
#include <cstdio>

#include "app/tray/actions.hpp"
#include "app/tray/menu.hpp"
#include "app/tray/tray_state.hpp"
#include "commands/app/exit_gate.hpp"
#include "json/record.hpp"

namespace qv::json {

template <>
struct Decoder<app::CardRect> {
  static std::expected<app::CardRect, std::string> decode(const Json& v) {
    app::CardRect c;
    // Each field is named by position and key; the reader's fault becomes the decode error text.
    RecordReader r(v, {}, "struct CardRect", 4);
    r.field(0, "x", c.x).field(1, "y", c.y).field(2, "width", c.width).field(3, "height", c.height);
    if (r.fault()) return std::unexpected(r.fault()->message);
    return c;
  }
};

template <>
struct Decoder<app::PanelLayout> {
  static std::expected<app::PanelLayout, std::string> decode(const Json& v) {
    app::PanelLayout l;
    RecordReader r(v, {}, "struct PanelLayout", 3);
    r.field(0, "width", l.width).field(1, "height", l.height).field(2, "card", l.card);
    if (r.fault()) return std::unexpected(r.fault()->message);
    return l;
  }
};

}  // namespace qv::json

namespace qv::app {

namespace {

// The page's snapshot, checked, stored and shown; an unchanged one costs one comparison.
Answer tray_set_menu(const Call& call) {
  auto menu = call.arg<Json>("menu");
  if (!menu) return std::unexpected(menu.error());
  // Change detection below compares this canonical text, not the raw value.
  std::string text = canonical_json(*menu);
  auto snapshot = parse_tray_snapshot(text);
  if (!snapshot) return reject_text(snapshot.error());

  TrayState& state = tray_state(call.states());
  bool changed, was_dirty;
  {
    std::lock_guard lock(state.mutex);
    // No stored JSON counts as changed, so the first snapshot is saved and applied.
    changed = !state.snapshot_json || state.snapshot_text != text;
    was_dirty = state.dirty;
    // dirty is consumed here: set by a check toggle, it forces one re-apply so native marks follow
    // the page.
    state.dirty = false;
  }
  if (changed) {
    // A failed save is only printed; the menu is still applied.
    if (auto saved = save_tray_snapshot(state.config_dir, text); !saved)
      std::fprintf(stderr, "трей: снимок меню не сохранён: %s\n", saved.error().c_str());
  } else if (!was_dirty) {
    // Unchanged and not dirty: nothing is written or rebuilt.
    return Json(nullptr);
  }
  if (auto applied = apply_tray_menu(call.states(), *snapshot, *menu); !applied) return reject_text(applied.error());
  return Json(nullptr);
}

Answer tray_menu(const Call& call) {
  TrayState& state = tray_state(call.states());
  std::lock_guard lock(state.mutex);
  return state.snapshot_json ? *state.snapshot_json : Json(nullptr);
}

// 0..4096 inclusive; NaN and infinities fail isfinite.
bool within(double v) { return std::isfinite(v) && v >= 0 && v <= 4096; }

}  // namespace

bool panel_layout_in_bounds(const PanelLayout& l) {
  const CardRect& c = l.card;
  for (double v : {l.width, l.height, c.x, c.y, c.width, c.height})
    if (!within(v)) return false;
  // Zero-size cards are rejected even though within allows 0.
  if (!(c.width > 0) || !(c.height > 0)) return false;
  // One pixel of slack: a card at x 10.5 with width 90 fits a page 100 wide, since 100.5 <= 101.
  return c.x + c.width <= l.width + 1 && c.y + c.height <= l.height + 1;
}

std::expected<void, std::string> tray_panel_hide(shell::AppHandle& app) {
  // No panel window is not an error.
  if (!app.window_exists("tray-panel")) return {};
  TrayState& state = tray_state(app.states());
  std::lock_guard lock(state.mutex);
  auto visible = app.window_visible("tray-panel");
  // An empty answer means the window vanished after the exists check.
  if (!visible) return std::unexpected(std::string("the window `tray-panel` is gone"));
  if (*visible) app.window_hide("tray-panel");
  return {};
}

void register_tray_commands(CommandRegistry& registry) {
  registry.add("tray_set_menu", CommandMode::Inline, tray_set_menu);
  registry.add("tray_menu", CommandMode::Inline, tray_menu);
  registry.add("tray_panel_hide", CommandMode::Inline, [](const Call& call) -> Answer {
    auto* app = app_of(call);
    if (!app) return Json(nullptr);
    if (auto r = tray_panel_hide(*app); !r) return reject_text(r.error());
    return Json(nullptr);
  });
  registry.add("tray_panel_resize", CommandMode::Inline, [](const Call& call) -> Answer {
    auto layout = call.arg<PanelLayout>("layout");
    if (!layout) return std::unexpected(layout.error());
    // Only the bounds are checked; a valid layout changes nothing.
    if (!panel_layout_in_bounds(*layout)) return reject_text("размер панели вне пределов");
    // The panel would be placed beside the tray icon's rectangle, which no
    // part of this program records: with no anchor there is nothing to move.
    return Json(nullptr);
  });
  register_tray_action_commands(registry);
}

}  // namespace qv::app
