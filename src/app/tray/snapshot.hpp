#pragma once
// The tray menu as the main page describes it: reading and checking a
// snapshot, and keeping the accepted one in "tray-menu.json".
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "json/json.hpp"

namespace qv::app {

inline constexpr std::size_t kTraySnapshotMaxBytes = 65536;
inline constexpr std::size_t kTrayTextMaxChars = 160;
inline constexpr std::size_t kTrayMaxItems = 40;
inline constexpr std::size_t kTrayMaxQuickActions = 5;
inline constexpr const char* kTrayMenuFile = "tray-menu.json";

enum class TrayItemKind { Action, Check, Submenu, Danger, Separator };

struct Item {
  std::string id;
  TrayItemKind kind = TrayItemKind::Action;
  std::string label;
  bool enabled = true;
  bool checked = false;
  std::vector<Item> items;
};

struct TrayNotice {
  std::string text;
  std::string hint;  // kept, never shown by the native side
};

struct Snapshot {
  std::uint32_t version = 0;
  std::string language;
  std::string product;
  std::optional<std::string> status_line;  // "statusLine"
  std::string tooltip;
  std::vector<Item> items;
  bool confirm_quit = false;   // "confirmQuit"
  bool close_to_tray = false;  // "closeToTray"
  TrayNotice notice;
};

// Reads and checks a snapshot's JSON text; the error is the Russian message of
// the first rule broken.
std::expected<Snapshot, std::string> parse_tray_snapshot(std::string_view text);

// A shown text: not blank, at most 160 characters, no control characters. The
// message begins with `name`.
std::expected<void, std::string> check_tray_text(std::string_view name, std::string_view text);

// One item at `depth` (0 top level, 1 in a submenu); `ids` and `counted` (items
// other than separators) are shared by the whole menu and updated.
std::expected<void, std::string> validate_tray_item(const Item& item, int depth, std::set<std::string>& ids,
                                                    std::size_t& counted);

// Top-level items other than separators whose id is none of the fixed ones.
std::size_t count_quick_actions(const std::vector<Item>& items);

// Compact JSON with the members of every object in ascending byte order: the
// form the snapshot is compared, checked and stored in.
std::string canonical_json(const Json& value);

// Checks the text again, then replaces "tray-menu.json" in `config_dir` with it.
std::expected<void, std::string> save_tray_snapshot(const std::filesystem::path& config_dir, std::string_view text);

}  // namespace qv::app
