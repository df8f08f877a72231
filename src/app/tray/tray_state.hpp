#pragma once
// The tray's shared state, made once by the tray plug-in's set-up.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/tray/snapshot.hpp"
#include "command/managed_state.hpp"
#include "json/json.hpp"
#include "shell/tray/native_menu.hpp"

namespace qv::app {

// One entry of the native menu as it was built; equal entries need no rebuild.
struct TrayEntry {
  enum class Variant { Separator, Plain, Check, Submenu };
  Variant variant = Variant::Plain;
  std::string id;  // native id
  std::string text;
  bool enabled = false;
  bool checked = false;
  std::vector<TrayEntry> children;
  bool operator==(const TrayEntry&) const = default;
};

struct PanelAnchor {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};

struct TrayState {
  std::filesystem::path config_dir;  // fixed; read without the lock

  std::mutex mutex;  // guards everything below
  std::optional<Snapshot> snapshot;
  std::optional<Json> snapshot_json;
  std::string snapshot_text;  // snapshot_json in canonical form, for comparing
  std::vector<TrayEntry> entries;
  std::shared_ptr<shell::NativeMenu> native_menu;
  bool notice_shown = false;
  bool dirty = false;
  std::optional<PanelAnchor> panel_anchor;  // nothing in this program sets it
};

// The managed TrayState; its absence is a broken invariant and aborts. any thread
TrayState& tray_state(ManagedState& states);

}  // namespace qv::app
