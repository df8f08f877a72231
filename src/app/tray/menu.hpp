#pragma once
// The native tray menu and tooltip built from a checked snapshot.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray/snapshot.hpp"
#include "app/tray/tray_state.hpp"
#include "command/managed_state.hpp"

namespace qv::app {

inline constexpr const char* kTrayIconId = "main";
inline constexpr std::string_view kTrayItemPrefix = "vek-tray:";
inline constexpr const char* kTrayStatusId = "vek-tray-status";

// The entries a snapshot makes: the status line first when there is one.
std::vector<TrayEntry> tray_entries(const Snapshot& snapshot);

// At most 127 UTF-16 code units: a longer text keeps the whole characters
// that fit in 126 and gets "…".
std::string cut_tooltip(std::string_view text);

// main thread: sets the tooltip, rebuilds the native menu when its entries
// changed, then stores the snapshot, its JSON value and the entries.
std::expected<void, std::string> apply_tray_menu(ManagedState& states, const Snapshot& snapshot, const Json& value);

}  // namespace qv::app
