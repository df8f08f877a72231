#pragma once
// The user's look-and-feel choice as it travels between the pages, the server
// windows and the agent: five fields, each one of a fixed set of words.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace qv {

enum class Style { Graphite, Glass, Terminal };
enum class Brand { Toffee, Cocoa, Forest };
enum class Theme { System, Light, Dark };
enum class Motion { System, Full, Reduced };
enum class Language { Ru, En };

// Each field unset while read; appearance_with_defaults fills the unset ones.
struct StoredAppearance {
  std::optional<Style> style;
  std::optional<Brand> brand;
  std::optional<Theme> theme;
  std::optional<Motion> motion;
  std::optional<Language> language;
  bool operator==(const StoredAppearance&) const = default;
};

// The word of a value, as the query, the agent configuration and the pages write it.
std::string_view word(Style v);
std::string_view word(Brand v);
std::string_view word(Theme v);
std::string_view word(Motion v);
std::string_view word(Language v);

// A text that is none of a field's words, with the field's JSON key.
struct NotAValue {
  std::string text;
  std::string_view key;
  bool operator==(const NotAValue&) const = default;
};

// Exact, case-sensitive words; brand also reads "sunset" as toffee.
std::expected<Style, NotAValue> parse_style(std::string_view text);
std::expected<Brand, NotAValue> parse_brand(std::string_view text);
std::expected<Theme, NotAValue> parse_theme(std::string_view text);
std::expected<Motion, NotAValue> parse_motion(std::string_view text);
std::expected<Language, NotAValue> parse_language(std::string_view text);

// Reads an object (keys "style", "brand", "theme", "motion", "language"; other
// keys skipped) or an array of at most five values in that order. A value that
// is not one of its field's words leaves the field unset. Anything but an object
// or an array is an error.
std::expected<StoredAppearance, std::string> parse_appearance_argument(const Json& value);

// The previous version's "appearance.json": the same shapes from JSON text
// (one value, nothing but white space after it; a field key given twice is an
// error, except a second "language" after one that left the field unset), with
// the defaults applied.
std::expected<StoredAppearance, std::string> parse_previous_appearance(std::string_view text);

// Unset fields take glass, toffee, system, system, ru.
StoredAppearance appearance_with_defaults(StoredAppearance a);

// "style=…&brand=…&theme=…&motion=…&lang=…" (unset fields written as their defaults).
std::string appearance_query(const StoredAppearance& a);

// The object with the set fields only, keys in the order style, brand, theme, motion, language.
Json appearance_to_json(const StoredAppearance& a);

}  // namespace qv
