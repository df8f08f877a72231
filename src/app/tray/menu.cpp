/*
 * Turns a snapshot into TrayEntry records and those into native menu entries. apply_tray_menu sets
 * the tooltip and rebuilds the native menu only when the entry list differs from the stored one.
 * It then stores the entries, snapshot and JSON under TrayState's lock.
 */
#include "app/tray/menu.hpp"

#include "shell/tray/tray_icon.hpp"

namespace qv::app {

namespace {

TrayEntry entry_for(const Item& item) {
  TrayEntry e;
  if (item.kind == TrayItemKind::Separator) {
    e.variant = TrayEntry::Variant::Separator;
    return e;
  }
  // The prefix lets on_tray_menu_event recognise and strip tray ids, e.g. "open" becomes
  // "vek-tray:open".
  e.id = std::string(kTrayItemPrefix) + item.id;
  // The native menu shows texts literally: nothing is escaped or parsed.
  e.text = item.label;
  e.enabled = item.enabled;
  switch (item.kind) {
    case TrayItemKind::Check:
      e.variant = TrayEntry::Variant::Check;
      e.checked = item.checked;
      break;
    case TrayItemKind::Submenu:
      e.variant = TrayEntry::Variant::Submenu;
      for (const auto& child : item.items) e.children.push_back(entry_for(child));
      break;
    default: e.variant = TrayEntry::Variant::Plain; break;
  }
  return e;
}

shell::NativeMenu::Entry native_entry(const TrayEntry& e) {
  using K = shell::NativeMenu::Kind;
  K kind = e.variant == TrayEntry::Variant::Separator ? K::Separator
           : e.variant == TrayEntry::Variant::Check   ? K::Check
           : e.variant == TrayEntry::Variant::Submenu ? K::Submenu
                                                      : K::Plain;
  // Children are not carried; apply_tray_menu appends them to the submenu it gets back.
  return {kind, e.id, e.text, e.enabled, e.checked};
}

}  // namespace

std::vector<TrayEntry> tray_entries(const Snapshot& snapshot) {
  std::vector<TrayEntry> out;
  if (snapshot.status_line) {
    TrayEntry status;
    status.variant = TrayEntry::Variant::Plain;
    status.id = kTrayStatusId;
    status.text = *snapshot.status_line;
    // Disabled, so the status line cannot be chosen.
    status.enabled = false;
    out.push_back(std::move(status));
  }
  for (const auto& item : snapshot.items) out.push_back(entry_for(item));
  return out;
}

std::string cut_tooltip(std::string_view text) {
  std::size_t units = 0;
  std::size_t i = 0;
  std::size_t keep = std::string_view::npos;  // byte length of the whole characters within 126 units
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the UTF-8 sequence length; four-byte characters take two UTF-16 units,
    // others one.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    std::size_t u = len == 4 ? 2 : 1;
    // keep records the byte offset of the first character that would push the count past 126.
    if (units + u > 126 && keep == std::string_view::npos) keep = i;
    units += u;
    i += len;
  }
  // Example: 127 one-unit characters come back unchanged; 128 keep 126 plus the ellipsis, 127
  // units.
  if (units <= 127) return std::string(text);
  return std::string(text.substr(0, keep)) + "…";
}

std::expected<void, std::string> apply_tray_menu(ManagedState& states, const Snapshot& snapshot, const Json& value) {
  TrayState& state = tray_state(states);
  // The tooltip is set whenever an icon exists, even if the menu is unchanged.
  if (auto icons = states.get<shell::TrayIcons>())
    if (auto icon = icons->find(kTrayIconId)) icon->set_tooltip(cut_tooltip(snapshot.tooltip));

  auto entries = tray_entries(snapshot);
  std::shared_ptr<shell::NativeMenu> menu;
  bool changed;
  {
    std::lock_guard lock(state.mutex);
    menu = state.native_menu;
    changed = entries != state.entries;
  }
  if (menu && changed) {
    // Empties the whole menu before rebuilding it in entry order.
    while (menu->remove_first()) {
    }
    for (const auto& e : entries) {
      auto sub = menu->append(native_entry(e));
      if (sub)
        for (const auto& child : e.children) sub->append(native_entry(child));
    }
  }
  // Stored even without a native menu, so tray_menu and close decisions still see the page's
  // snapshot.
  std::lock_guard lock(state.mutex);
  state.entries = std::move(entries);
  state.snapshot = snapshot;
  state.snapshot_json = value;
  state.snapshot_text = canonical_json(value);
  return {};
}

}  // namespace qv::app
