#pragma once
// The main page's appearance snapshot in "appearance.json" (the page's own JSON
// text, at most 4,096 bytes), the native window look derived from it, and the
// one-time conversion of the previous version's file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "state/appearance_values.hpp"

namespace qv {

inline constexpr std::size_t kAppearanceFileCap = 4096;
inline constexpr const char* kAppearanceFileName = "appearance.json";
inline constexpr const char* kAppearanceTempName = "appearance.json.tmp";
inline constexpr const char* kAppearancePreviousName = "appearance-previous.json";
inline constexpr const char* kNotAnAppearanceSnapshot = "не снимок внешнего вида Vek Brand";

// The snapshot as the page stores it. Keys other than these (such as "chosen")
// stay in the file unread; null counts as absent.
struct AppearanceSnapshot {
  std::uint32_t version = 0;
  std::optional<std::string> brand;
  std::optional<std::string> theme;
  std::optional<std::string> motion;
  std::optional<std::string> resolved_theme;  // "resolvedTheme"
  std::optional<std::string> language;
  std::optional<std::string> window_background;  // "windowBackground"
};

// A JSON object with "version" (an unsigned 32-bit integer) and the string keys
// as strings or null; no key repeated; nothing but white space after it.
std::expected<AppearanceSnapshot, std::string> parse_appearance_snapshot(std::string_view bytes);

struct AppearanceFileError {
  enum class Kind { InvalidData, Io };
  Kind kind;
  std::string text;
  bool operator==(const AppearanceFileError&) const = default;
};

// The file's bytes; none when it is missing, unreadable, not a regular file or
// longer than 4,096 bytes.
std::optional<std::string> read_appearance_file(const std::filesystem::path& path);

// Checks the snapshot (size, format, values: InvalidData with the fixed text),
// then writes it unchanged to "appearance.json.tmp" in `config_dir`, flushes it,
// renames it over "appearance.json" and flushes the directory. A failed step
// leaves "appearance.json" as it was and no "appearance.json.tmp".
std::expected<void, AppearanceFileError> save_appearance_file(const std::filesystem::path& config_dir,
                                                              std::string_view bytes);

// The desktop's (or a window's) current theme, as far as it is known.
enum class DesktopTheme { Unknown, Light, Dark };

struct AppearanceHint {
  DesktopTheme theme = DesktopTheme::Unknown;
  std::optional<std::string> locale;  // the system locale text, such as "ru_RU.UTF-8"
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// The look a native window takes before its page has rendered.
struct WindowAppearance {
  bool dark = false;
  Language language = Language::En;
  Brand brand = Brand::Toffee;
  Theme theme = Theme::System;  // light and dark fix the window's theme; system follows the desktop
  Motion motion = Motion::System;
  Rgb background;
  bool operator==(const WindowAppearance&) const = default;
};

// The palette's background for a light or a dark theme.
Rgb default_background(Brand brand, bool dark);
// "#" and two upper-case hexadecimal digits each for red, green and blue.
std::string colour_text(Rgb c);

// main thread or any task; reads "appearance.json" in `config_dir` (an unusable
// file counts as no snapshot)
WindowAppearance window_appearance(const std::filesystem::path& config_dir, const AppearanceHint& hint);

// Converts a previous version's "appearance.json" (a JSON object without
// "version") into a snapshot, keeping the old bytes as "appearance-previous.json".
// `main_theme` decides the resolved theme of a "system" choice. A failed write is
// reported as one line on standard error; the caller goes on.
void migrate_previous_appearance(const std::filesystem::path& config_dir, DesktopTheme main_theme);

}  // namespace qv
