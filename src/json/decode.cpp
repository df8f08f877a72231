/*
 * Helpers that decode JSON into typed values with error messages in a fixed style. invalid_type
 * and invalid_value describe the value found and name what was expected. ObjectReader records an
 * error when its value is not an object. decode_variant maps a string to the index of a listed
 * name.
 */
#include "json/decode.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"

namespace qv::json {

// Strings are shown as compact JSON; numbers and booleans appear between backticks; arrays and
// objects are named only by kind.
std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string " + to_compact(v);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.dump());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::null: return "null";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_unexpected(v), expected);
}

// A non-object records the error at once: member then finds nothing, and finish reports the error.
ObjectReader::ObjectReader(const Json& v, std::string_view expected) : v_(v) {
  if (!v.is_object()) error_ = invalid_type(v, expected);
}

const Json* ObjectReader::member(std::string_view key) const {
  if (!v_.is_object()) return nullptr;
  auto it = v_.find(std::string(key));
  return it == v_.end() ? nullptr : &*it;
}

std::expected<void, std::string> ObjectReader::finish() const {
  if (!error_.empty()) return std::unexpected(error_);
  return {};
}

// A match returns the index of the first equal name. Example: "x" against a, b and c gives:
// unknown variant `x`, expected one of `a`, `b` or `c`. With a single name the message reads:
// expected `a`.
std::expected<std::size_t, std::string> decode_variant(const Json& v, const std::vector<std::string_view>& names) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  const auto& s = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (s == names[i]) return i;
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) list += i + 1 == names.size() ? " or " : ", ";
    list += fmt::format("`{}`", names[i]);
  }
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected {}{}", s, names.size() == 1 ? "" : "one of ", list));
}

}  // namespace qv::json
