#pragma once
#include <filesystem>

#include "command/registry.hpp"
#include "state/appearance_file.hpp"

namespace qv::app {

// The managed state of the appearance commands: the configuration directory,
// to which the appearance files are joined on every call (nothing is cached).
struct AppearanceFile {
  std::filesystem::path config_dir;
};

// The set-up's appearance step: converts a previous version's file, then
// computes the look of the window "main" from the snapshot and `main_theme`
// (that window's current theme; unknown when it does not exist or cannot say).
// main thread, before the appearance commands can run
WindowAppearance prepare_main_appearance(const std::filesystem::path& config_dir, DesktopTheme main_theme);

// get_appearance: the stored choice as the page reads it back, or null. Never fails.
// main thread (inline)
Answer get_appearance(const Call& call);

// save_appearance {json}: stores the page's snapshot text; main window only.
// main thread (inline)
Answer save_appearance(const Call& call);

void register_appearance_commands(CommandRegistry& registry);

}  // namespace qv::app
