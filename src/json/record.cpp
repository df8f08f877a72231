/*
 * Out-of-line parts of RecordReader: the shape check at construction and lookups by position or
 * key.
 */
#include "json/record.hpp"

#include <fmt/format.h>

namespace qv::json {

RecordReader::RecordReader(const Json& v, JsonPath path, std::string_view name, std::size_t fields)
    : v_(v),
      path_(std::move(path)) {
  // The array form must hold exactly `fields` values; 3 values for a 4-field record fail with
  // "invalid length 3".
  if (v.is_array()) {
    if (v.size() != fields)
      fail({fmt::format("invalid length {}, expected {} with {} elements", v.size(), name, fields), path_});
  } else if (!v.is_object()) {
    fail({invalid_type(v, name), path_});
  }
}

const Json* RecordReader::find(std::size_t index, std::string_view key) const {
  // Once a fault is recorded every lookup yields null, so field() only resets optionals and
  // records nothing new.
  if (fault_) return nullptr;
  if (v_.is_array()) return index < v_.size() ? &v_[index] : nullptr;
  auto it = v_.find(std::string(key));
  return it == v_.end() ? nullptr : &*it;
}

const Json* RecordReader::nested(std::size_t index, std::string_view key) {
  if (fault_) return nullptr;
  const Json* v = find(index, key);
  if (!v) fail({"missing field `" + std::string(key) + "`", path_});
  return v;
}

JsonPath RecordReader::path_of(std::size_t index, std::string_view key) const {
  JsonPath p = path_;
  p.push_back(v_.is_array() ? PathItem::element(index) : PathItem::member(std::string(key)));
  return p;
}

}  // namespace qv::json
