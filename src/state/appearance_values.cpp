/*
 * Turns the five appearance fields between their enums and fixed words, and reads them from a
 * parsed JSON value or from the previous version's file text. Each word table is indexed by its
 * enum's value, so word() and parse_word() both depend on table order matching enum order.
 * FieldReader is the one place that fills a StoredAppearance: objects go through member() and
 * finish_object(), arrays through element() and finish_array(). For file text, the strict reader
 * first rejects bad syntax, then TopLevelCollector replays the top-level members with their
 * repetitions into a FieldReader, and the defaults are filled in last.
 */
#include "state/appearance_values.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>
#include <vector>

#include "json/decode.hpp"
#include "json/strict_reader.hpp"

namespace qv {

namespace {

// A word's position is its enum value: "terminal" at index 2 is Style::Terminal. Reordering a
// table without its enum would swap values in both directions.
constexpr std::array<std::string_view, 3> kStyles = {"graphite", "glass", "terminal"};
constexpr std::array<std::string_view, 3> kBrands = {"toffee", "cocoa", "forest"};
constexpr std::array<std::string_view, 3> kThemes = {"system", "light", "dark"};
constexpr std::array<std::string_view, 3> kMotions = {"system", "full", "reduced"};
constexpr std::array<std::string_view, 2> kLanguages = {"ru", "en"};

// A linear match over the table; the index found is cast to E, so "reduced" in kMotions gives
// Motion::Reduced. The error keeps the text as given and the field key for the caller's message.
template <class E, std::size_t N>
std::expected<E, NotAValue> parse_word(const std::array<std::string_view, N>& words, std::string_view text,
                                       std::string_view key) {
  for (std::size_t i = 0; i < N; ++i)
    if (text == words[i]) return static_cast<E>(i);
  return std::unexpected(NotAValue{std::string(text), key});
}

// The index here is also the field number that assign() switches on and the element position that
// an array fills.
constexpr std::array<std::string_view, 5> kFieldKeys = {"style", "brand", "theme", "motion", "language"};

// Fills the fields from members or elements in document order.
class FieldReader {
 public:
  // A member of an object; keys other than the five are skipped.
  bool member(std::string_view key, const Json& value) {
    for (std::size_t i = 0; i < kFieldKeys.size(); ++i) {
      if (key != kFieldKeys[i]) continue;
      // A second "language" is let through while the first left the field unset.
      bool repeated = i == 4 ? out_.language.has_value() : seen_[i];
      if (repeated) {
        error_ = fmt::format("duplicate field `{}`", key);
        return false;
      }
      seen_[i] = true;
      assign(i, value);
      return true;
    }
    return true;
  }

  // An element of an array: style, brand, theme, motion, language in turn.
  void element(const Json& value) {
    // Elements past the fifth are counted but not assigned, so finish_array can report the length.
    if (next_ < kFieldKeys.size()) assign(next_, value);
    ++next_;
  }

  std::expected<StoredAppearance, std::string> finish_array() const {
    // Six elements give next_ 6 and the error "invalid length 6, expected fewer elements in
    // array". error_ is never set on the array path.
    if (next_ > kFieldKeys.size())
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", next_));
    return out_;
  }
  std::expected<StoredAppearance, std::string> finish_object() const {
    if (!error_.empty()) return std::unexpected(error_);
    return out_;
  }

 private:
  // A string that is none of the field's words is dropped like a non-string, because set_if
  // ignores the parse error.
  void assign(std::size_t field, const Json& value) {
    if (!value.is_string()) return;  // not a word: the field stays unset
    const auto& text = value.get_ref<const std::string&>();
    switch (field) {
      case 0: set_if(out_.style, parse_style(text)); break;
      case 1: set_if(out_.brand, parse_brand(text)); break;
      case 2: set_if(out_.theme, parse_theme(text)); break;
      case 3: set_if(out_.motion, parse_motion(text)); break;
      case 4: set_if(out_.language, parse_language(text)); break;
    }
  }
  template <class T>
  static void set_if(std::optional<T>& slot, const std::expected<T, NotAValue>& parsed) {
    if (parsed) slot = *parsed;
  }

  StoredAppearance out_;
  std::array<bool, 5> seen_{};
  std::size_t next_ = 0;
  std::string error_;
};

// The error text pairs the expected type name with the value's actual type, through
// json::invalid_type.
std::string not_a_record(const Json& v) { return json::invalid_type(v, "struct StoredAppearance"); }

// Collects the members (or elements) of the top-level container in order, keeping
// repeated keys, which a parsed JSON value cannot hold. Nested containers are
// kept only as their kind: no field takes one.
class TopLevelCollector final : public nlohmann::json_sax<Json> {
 public:
  // Unknown remains only when no value event arrived.
  enum class Shape { Unknown, Object, Array, Scalar };
  Shape shape = Shape::Unknown;
  std::vector<std::pair<std::string, Json>> items;
  Json scalar;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  // Returning false stops the SAX parse; JSON text carries no binary values.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Shape::Object, Json::object()); }
  bool start_array(std::size_t) override { return open(Shape::Array, Json::array()); }
  // Keys below the top level are dropped. A depth-1 key is held until the value or container that
  // follows it is recorded.
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  // A container opened at depth 1 is recorded as an empty placeholder of its kind. Its contents
  // sit at deeper levels, which put() and key() ignore.
  bool open(Shape s, Json placeholder) {
    if (depth_ == 0) shape = s;
    else if (depth_ == 1) items.emplace_back(std::move(key_), std::move(placeholder));
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  // Array elements at depth 1 are stored with key_ as it stands, which FieldReader::element never
  // looks at.
  bool put(Json v) {
    if (depth_ == 0) {
      shape = Shape::Scalar;
      scalar = std::move(v);
    } else if (depth_ == 1) {
      items.emplace_back(std::move(key_), std::move(v));
    }
    return true;
  }
  std::size_t depth_ = 0;
  std::string key_;
};

}  // namespace

// Each enum value indexes its table directly, so an enum value beyond the table's size must not
// occur.
std::string_view word(Style v) { return kStyles[static_cast<std::size_t>(v)]; }
std::string_view word(Brand v) { return kBrands[static_cast<std::size_t>(v)]; }
std::string_view word(Theme v) { return kThemes[static_cast<std::size_t>(v)]; }
std::string_view word(Motion v) { return kMotions[static_cast<std::size_t>(v)]; }
std::string_view word(Language v) { return kLanguages[static_cast<std::size_t>(v)]; }

std::expected<Style, NotAValue> parse_style(std::string_view text) { return parse_word<Style>(kStyles, text, "style"); }
std::expected<Brand, NotAValue> parse_brand(std::string_view text) {
  // "sunset" is checked before the table and maps to Brand::Toffee. It is not in kBrands, so
  // word() never writes it back.
  if (text == "sunset") return Brand::Toffee;  // the earlier name of the toffee palette
  return parse_word<Brand>(kBrands, text, "brand");
}
std::expected<Theme, NotAValue> parse_theme(std::string_view text) { return parse_word<Theme>(kThemes, text, "theme"); }
std::expected<Motion, NotAValue> parse_motion(std::string_view text) {
  return parse_word<Motion>(kMotions, text, "motion");
}
std::expected<Language, NotAValue> parse_language(std::string_view text) {
  return parse_word<Language>(kLanguages, text, "language");
}

// A parsed Json object holds each key once, so the duplicate error cannot arise here. The array
// path never looks at error_.
std::expected<StoredAppearance, std::string> parse_appearance_argument(const Json& value) {
  FieldReader reader;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      if (!reader.member(key, member)) break;
    return reader.finish_object();
  }
  if (value.is_array()) {
    for (const auto& element : value) reader.element(element);
    return reader.finish_array();
  }
  return std::unexpected(not_a_record(value));
}

std::expected<StoredAppearance, std::string> parse_previous_appearance(std::string_view text) {
  // The strict reader judges the syntax (and gives the error's position); the
  // collector then sees the members with their repetitions.
  auto parsed = json::parse_strict(text, json::ReadOptions{json::Duplicates::LastWins});
  if (!parsed) return std::unexpected(parsed.error().text());
  TopLevelCollector collector;
  // The same text is parsed a second time. The collector only runs after parse_strict has accepted
  // the text, so it sees a complete document.
  Json::sax_parse(text.begin(), text.end(), &collector, nlohmann::json::input_format_t::json, true, false);
  FieldReader reader;
  std::expected<StoredAppearance, std::string> read;
  switch (collector.shape) {
    case TopLevelCollector::Shape::Object:
      for (const auto& [key, member] : collector.items)
        if (!reader.member(key, member)) break;
      read = reader.finish_object();
      break;
    case TopLevelCollector::Shape::Array:
      for (const auto& item : collector.items) reader.element(item.second);
      read = reader.finish_array();
      break;
    // A scalar, or an Unknown shape, is rejected with the type text of the strictly parsed value;
    // for example, a top-level 5 is named as a number.
    default: read = std::unexpected(not_a_record(*parsed)); break;
  }
  if (!read) return read;
  // Defaults are applied only on success.
  return appearance_with_defaults(*read);
}

// Example: a file {"brand":"cocoa"} becomes glass, cocoa, system, system, ru.
StoredAppearance appearance_with_defaults(StoredAppearance a) {
  if (!a.style) a.style = Style::Glass;
  if (!a.brand) a.brand = Brand::Toffee;
  if (!a.theme) a.theme = Theme::System;
  if (!a.motion) a.motion = Motion::System;
  if (!a.language) a.language = Language::Ru;
  return a;
}

// An empty StoredAppearance gives "style=glass&brand=toffee&theme=system&motion=system&lang=ru";
// note that the language key is written "lang".
std::string appearance_query(const StoredAppearance& a) {
  StoredAppearance c = appearance_with_defaults(a);
  return fmt::format("style={}&brand={}&theme={}&motion={}&lang={}", word(*c.style), word(*c.brand), word(*c.theme),
                     word(*c.motion), word(*c.language));
}

// Unset fields are left out rather than defaulted, unlike appearance_query.
Json appearance_to_json(const StoredAppearance& a) {
  Json out = Json::object();
  if (a.style) out["style"] = word(*a.style);
  if (a.brand) out["brand"] = word(*a.brand);
  if (a.theme) out["theme"] = word(*a.theme);
  if (a.motion) out["motion"] = word(*a.motion);
  if (a.language) out["language"] = word(*a.language);
  return out;
}

}  // namespace qv
