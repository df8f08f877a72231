#pragma once
// Reading fixed records that may come as an object (members by name, unknown
// ones skipped) or as an array of their values in field order, with the path of
// the first fault so that it can be placed in the source text (fault_at).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/decode.hpp"
#include "json/json.hpp"
#include "json/strict_reader.hpp"

namespace qv::json {

struct DecodeFault {
  std::string message;
  JsonPath path;
};

class RecordReader {
 public:
  // `name` as faults show it ("struct ServerProfile"); `fields` is how many values the array form holds.
  RecordReader(const Json& v, JsonPath path, std::string_view name, std::size_t fields);

  // Field number `index` (0-based) named `key`; an absent one is a fault unless optional.
  template <class T>
  RecordReader& field(std::size_t index, std::string_view key, T& out) {
    const Json* v = find(index, key);
    if (!v) {
      if constexpr (is_optional<T>::value) out.reset();
      else fail({"missing field `" + std::string(key) + "`", path_});
      return *this;
    }
    auto r = Decoder<T>::decode(*v);
    if (!r) fail({r.error(), path_of(index, key)});
    else out = std::move(*r);
    return *this;
  }

  // The raw value of a field for a nested reader; null when absent (a fault recorded).
  const Json* nested(std::size_t index, std::string_view key);
  JsonPath path_of(std::size_t index, std::string_view key) const;

  void fail(DecodeFault f) {
    if (!fault_) fault_ = std::move(f);
  }
  bool ok() const { return !fault_; }
  const std::optional<DecodeFault>& fault() const { return fault_; }

 private:
  const Json* find(std::size_t index, std::string_view key) const;

  const Json& v_;
  JsonPath path_;
  std::optional<DecodeFault> fault_;
};

}  // namespace qv::json
