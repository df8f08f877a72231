/*
 * Reads, checks, writes and migrates the window appearance file. save_appearance_file accepts a
 * snapshot only if it is within the size cap, parses strictly and passes the field checks; it then
 * writes into the config directory. window_appearance reads the file back, treating a missing or
 * unparsable one as empty. It resolves theme, darkness, language, brand, motion and background,
 * falling back to the desktop hint and per-brand defaults. migrate_previous_appearance acts only
 * on a file without a version member: it keeps a copy, then saves a versioned snapshot built from
 * it through the same checks.
 */
#include "state/appearance_file.hpp"

#include <fmt/format.h>
#include <cstdio>

#include "base/atomic_write.hpp"
#include "json/decode.hpp"
#include "json/strict_reader.hpp"
#include "json/writer.hpp"
#include "state/file_helpers.hpp"

namespace qv {

namespace {

namespace fs = std::filesystem;

AppearanceFileError invalid_data() { return {AppearanceFileError::Kind::InvalidData, kNotAnAppearanceSnapshot}; }
AppearanceFileError io_error(const std::error_code& ec) { return {AppearanceFileError::Kind::Io, io_error_text(ec)}; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The part of a language tag before the first "-", "." or "_", when it is two
// bytes long; compared without regard to ASCII case.
std::optional<Language> tag_language(std::string_view tag) {
  // When no separator exists, find_first_of returns npos and substr keeps the whole tag. So "ru"
  // and "RU_ru.UTF-8" both give Ru, while "rus" gives nothing.
  std::string_view first = tag.substr(0, tag.find_first_of("-._"));
  if (first.size() != 2) return std::nullopt;
  std::string two{lower(first[0]), lower(first[1])};
  if (two == "en") return Language::En;
  if (two == "ru") return Language::Ru;
  return std::nullopt;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Rgb> parse_colour(std::string_view text) {
  // Only the exact form #RRGGBB is accepted, with hex digits in either case; for example,
  // "#1a2B3c" gives 26, 43, 60.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  std::uint8_t parts[3];
  for (int i = 0; i < 3; ++i) {
    int hi = hex_digit(text[1 + 2 * i]), lo = hex_digit(text[2 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    parts[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgb{parts[0], parts[1], parts[2]};
}

bool one_of(const std::optional<std::string>& v, std::initializer_list<std::string_view> words) {
  if (!v) return false;
  for (auto w : words)
    if (*v == w) return true;
  return false;
}

// These are the fields save requires. version is not checked here. language must be "system" or a
// tag whose first part is en or ru.
bool snapshot_passes_checks(const AppearanceSnapshot& s) {
  if (!s.brand || s.brand->empty()) return false;
  if (!one_of(s.theme, {"system", "light", "dark"})) return false;
  if (!one_of(s.resolved_theme, {"light", "dark"})) return false;
  if (!one_of(s.motion, {"system", "full", "reduced"})) return false;
  if (!s.window_background || !parse_colour(*s.window_background)) return false;
  if (!s.language || (*s.language != "system" && !tag_language(*s.language))) return false;
  return true;
}

// Any read or parse failure gives nothing, so window_appearance falls back to its defaults.
std::optional<AppearanceSnapshot> read_snapshot(const fs::path& config_dir) {
  auto bytes = read_appearance_file(config_dir / kAppearanceFileName);
  if (!bytes) return std::nullopt;
  auto snapshot = parse_appearance_snapshot(*bytes);
  if (!snapshot) return std::nullopt;
  return *snapshot;
}

}  // namespace

std::expected<AppearanceSnapshot, std::string> parse_appearance_snapshot(std::string_view bytes) {
  auto parsed = json::parse_strict(bytes);
  if (!parsed) return std::unexpected(parsed.error().text());
  AppearanceSnapshot s;
  json::ObjectReader r(*parsed, "struct Stored");
  r.field("version", s.version);
  r.field("brand", s.brand);
  r.field("theme", s.theme);
  r.field("motion", s.motion);
  r.field("resolvedTheme", s.resolved_theme);
  r.field("language", s.language);
  r.field("windowBackground", s.window_background);
  // The field calls return nothing, and finish reports what the reader collected across them, so
  // one bad field rejects the whole snapshot.
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return s;
}

std::optional<std::string> read_appearance_file(const fs::path& path) {
  auto bytes = read_file_capped(path, kAppearanceFileCap);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<void, AppearanceFileError> save_appearance_file(const fs::path& config_dir, std::string_view bytes) {
  // The cap is checked before parsing, so an oversized payload is refused without being parsed.
  if (bytes.size() > kAppearanceFileCap) return std::unexpected(invalid_data());
  auto snapshot = parse_appearance_snapshot(bytes);
  if (!snapshot || !snapshot_passes_checks(*snapshot)) return std::unexpected(invalid_data());

  std::error_code ec;
  // Creating a directory that already exists is not an error; the error-code form returns failures
  // as values instead of throwing.
  fs::create_directories(config_dir, ec);
  if (ec) return std::unexpected(io_error(ec));
  // The temp file is placed in config_dir beside the final name, the directory just ensured above.
  if (auto w = write_atomic_via(config_dir / kAppearanceFileName, config_dir / kAppearanceTempName, bytes, 0666); !w)
    return std::unexpected(io_error(w.error()));
  return {};
}

Rgb default_background(Brand brand, bool dark) {
  switch (brand) {
    case Brand::Cocoa: return dark ? Rgb{0x16, 0x12, 0x10} : Rgb{0xF6, 0xF1, 0xEC};
    case Brand::Forest: return dark ? Rgb{0x10, 0x13, 0x0E} : Rgb{0xF7, 0xF7, 0xF2};
    case Brand::Toffee: break;
  }
  // Toffee, and any brand value outside the named cases, falls through to the Toffee colours.
  return dark ? Rgb{0x17, 0x10, 0x0B} : Rgb{0xFB, 0xF6, 0xF0};
}

// Hex is upper-case, so Rgb{0xF6, 0xF1, 0xEC} prints "#F6F1EC", which parse_colour reads back
// unchanged.
std::string colour_text(Rgb c) { return fmt::format("#{:02X}{:02X}{:02X}", c.r, c.g, c.b); }

WindowAppearance window_appearance(const fs::path& config_dir, const AppearanceHint& hint) {
  // A missing or invalid file acts as an all-empty snapshot, so every choice below takes its
  // fallback.
  AppearanceSnapshot s = read_snapshot(config_dir).value_or(AppearanceSnapshot{});
  WindowAppearance look;

  if (s.theme == "light") look.theme = Theme::Light;
  else if (s.theme == "dark") look.theme = Theme::Dark;
  else look.theme = Theme::System;

  // Darkness comes from an explicit theme first, then the desktop hint, and from the stored
  // resolvedTheme only when there is no hint.
  if (look.theme == Theme::Dark) look.dark = true;
  else if (look.theme == Theme::Light) look.dark = false;
  else if (hint.theme != DesktopTheme::Unknown) look.dark = hint.theme == DesktopTheme::Dark;
  else look.dark = s.resolved_theme == "dark";

  // A stored "system" is not a language tag, so it falls through to the hint's locale; any locale
  // other than Russian gives English.
  if (auto l = s.language ? tag_language(*s.language) : std::nullopt) look.language = *l;
  else look.language = hint.locale && tag_language(*hint.locale) == Language::Ru ? Language::Ru : Language::En;

  // A missing or unknown brand word becomes Toffee, just as a missing or unknown motion word
  // becomes System below.
  if (s.brand == "cocoa") look.brand = Brand::Cocoa;
  else if (s.brand == "forest") look.brand = Brand::Forest;
  else look.brand = Brand::Toffee;

  if (s.motion == "full") look.motion = Motion::Full;
  else if (s.motion == "reduced") look.motion = Motion::Reduced;
  else look.motion = Motion::System;

  auto stored = s.window_background ? parse_colour(*s.window_background) : std::nullopt;
  // The stored colour is used only when its resolvedTheme matches the darkness chosen now. For
  // example, a stored dark colour with theme system and a light desktop hint gives the brand's
  // light default instead.
  bool agrees = (s.resolved_theme == "dark" && look.dark) || (s.resolved_theme == "light" && !look.dark);
  look.background = stored && agrees ? *stored : default_background(look.brand, look.dark);
  return look;
}

void migrate_previous_appearance(const fs::path& config_dir, DesktopTheme main_theme) {
  auto bytes = read_appearance_file(config_dir / kAppearanceFileName);
  if (!bytes) return;
  auto document = json::parse_strict(*bytes, json::ReadOptions{json::Duplicates::LastWins});
  // Only a JSON object with no version member counts as an earlier file; a versioned or unparsable
  // file is left alone. Repeated keys keep the last member, so such earlier files still qualify.
  if (!document || !document->is_object() || document->contains("version")) return;
  auto previous = parse_previous_appearance(*bytes);
  if (!previous) return;

  auto report = [](const std::string& text) {
    std::fputs(fmt::format("выбор прежней версии не перенесён: {}\n", text).c_str(), stderr);
  };
  // The original bytes are copied under the previous name before anything is replaced. If that
  // copy fails, migration stops and the file stays as it was.
  if (auto kept = write_atomic(config_dir / kAppearancePreviousName, *bytes); !kept) {
    report(io_error_text(kept.error()));
    return;
  }

  // A System theme resolves against the desktop theme given at start and is dark only when that
  // theme is Dark, so an Unknown desktop gives light.
  bool dark =
      *previous->theme == Theme::Dark || (*previous->theme == Theme::System && main_theme == DesktopTheme::Dark);
  Json snapshot = Json::object();  // members in byte order of their keys
  snapshot["brand"] = word(*previous->brand);
  snapshot["language"] = word(*previous->language);
  snapshot["motion"] = word(*previous->motion);
  snapshot["resolvedTheme"] = dark ? "dark" : "light";
  snapshot["theme"] = word(*previous->theme);
  snapshot["version"] = 1;
  // The background is the brand default for the resolved darkness, so window_appearance accepts it
  // while the theme resolves the same way.
  snapshot["windowBackground"] = colour_text(default_background(*previous->brand, dark));
  // The snapshot goes through save_appearance_file, so it must pass the same checks as one sent by
  // a page; on failure the reason is printed and the old file remains.
  if (auto saved = save_appearance_file(config_dir, json::to_compact(snapshot)); !saved) report(saved.error().text);
}

}  // namespace qv
