/*
 * Turns JSON values into C++ values through Decoder<T> specialisations. Each returns the value or
 * a one-line error text, made by invalid_type for the wrong kind of value or by invalid_value for
 * the right kind out of range. The optional, vector and map decoders call their element's decoder
 * and pass its first error up unchanged. ObjectReader applies decoders to the members of one
 * object and keeps only the first error, so field calls can be chained without checks and finish
 * reports the outcome.
 */
#pragma once
// Typed reading of JSON values with short, uniform error texts ("missing field
// `host`", "invalid type: string \"x\", expected u16"). A type becomes readable by
// specialising Decoder<T>.
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/traits.hpp"
#include "json/json.hpp"

namespace qv::json {

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_unexpected(const Json& v);
std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);

// Declared only, so a type without a specialisation fails to compile; the second parameter is the
// slot the enable_if integer specialisation below fills.
template <class T, class = void>
struct Decoder;

template <class T>
std::expected<T, std::string> decode(const Json& v) {
  return Decoder<T>::decode(v);
}

template <>
struct Decoder<std::string> {
  static std::expected<std::string, std::string> decode(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct Decoder<bool> {
  static std::expected<bool, std::string> decode(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct Decoder<Json> {
  // Hands back a copy of the value unchecked, for fields kept as raw JSON.
  static std::expected<Json, std::string> decode(const Json& v) { return v; }
};

template <class T>
constexpr std::string_view integer_name() {
  // Name shown in error texts; other integral types, such as int16_t, fall back to "integer".
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else return "integer";
}

template <class T>
struct Decoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::expected<T, std::string> decode(const Json& v) {
    // Checked before is_number_integer, which nlohmann also reports true for unsigned values; a
    // parsed non-negative integer is stored as unsigned and lands here.
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      // Compared in 64 bits: for u16, 70000 > 65535 gives invalid_value, while 65535 passes.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value(v, integer_name<T>()));
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        // A negative value can't be unsigned; the cast below runs only after this check, so -1 as
        // u8 is refused rather than wrapped to 255.
        if (i < 0) return std::unexpected(invalid_value(v, integer_name<T>()));
        if (static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(invalid_value(v, integer_name<T>()));
      } else {
        // Bounds widened to int64 so the comparison is exact; for int64_t itself it never fails.
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return std::unexpected(invalid_value(v, integer_name<T>()));
      }
      return static_cast<T>(i);
    }
    // Floats (even 5.0), strings, booleans and the rest are a type fault, not a value fault.
    return std::unexpected(invalid_type(v, integer_name<T>()));
  }
};

template <>
struct Decoder<double> {
  static std::expected<double, std::string> decode(const Json& v) {
    // Integers are accepted too and converted to double.
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
  }
};

// Absent or null reads as nothing.
template <class T>
struct Decoder<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> decode(const Json& v) {
    // Only a present null reaches here; a missing member is handled by ObjectReader::field.
    if (v.is_null()) return std::optional<T>{};
    auto r = Decoder<T>::decode(v);
    if (!r) return std::unexpected(r.error());
    return std::optional<T>(std::move(*r));
  }
};

template <class T>
struct Decoder<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> decode(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      auto r = Decoder<T>::decode(e);
      // Stops at the first bad element; its error carries no index.
      if (!r) return std::unexpected(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }
};

template <class T>
struct Decoder<std::map<std::string, T>> {
  static std::expected<std::map<std::string, T>, std::string> decode(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, T> out;
    for (const auto& [k, e] : v.items()) {
      auto r = Decoder<T>::decode(e);
      if (!r) return std::unexpected(r.error());
      // A later equal key replaces an earlier one.
      out.insert_or_assign(k, std::move(*r));
    }
    return out;
  }
};

// Reads the members of one record. The first fault is kept; later reads are skipped.
//   ObjectReader r(v, "struct SshTarget");
//   r.field("host", t.host); r.field("port", t.port); r.optional("note", t.note);
//   if (auto e = r.finish(); !e) return std::unexpected(e.error());
class ObjectReader {
 public:
  ObjectReader(const Json& v, std::string_view expected);

  template <class T>
  ObjectReader& field(std::string_view key, T& out) {
    // After the first fault every further call leaves `out` untouched.
    if (!error_.empty()) return *this;
    auto it = v_.find(std::string(key));
    if (it == v_.end()) {
      // A missing optional member is reset to empty rather than made a fault; a required one
      // records "missing field".
      if constexpr (is_optional<T>::value) {
        out.reset();
        return *this;
      }
      error_ = "missing field `" + std::string(key) + "`";
      return *this;
    }
    auto r = Decoder<T>::decode(*it);
    if (!r) error_ = r.error();
    else out = std::move(*r);
    return *this;
  }

  const Json* member(std::string_view key) const;
  void fail(std::string message) {
    // Only the first message is kept, as in field().
    if (error_.empty()) error_ = std::move(message);
  }
  bool ok() const { return error_.empty(); }
  std::expected<void, std::string> finish() const;

 private:
  // Held by reference: the Json passed in must outlive the reader.
  const Json& v_;
  std::string error_;
};

// Reads a string that must be one of `names`; "unknown variant `x`, expected one of `a`, `b`".
std::expected<std::size_t, std::string> decode_variant(const Json& v, const std::vector<std::string_view>& names);

}  // namespace qv::json
