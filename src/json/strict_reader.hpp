#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace qv::json {

// A reader fault: a description and, when known, its 1-based position.
struct ParseError {
  std::string message;
  std::size_t line = 0;  // 0: position unknown
  std::size_t column = 0;

  // "<message> at line L column C", or the message alone without a position.
  std::string text() const;
};

enum class Duplicates { Reject, LastWins };

// One step into a document: a member key or an array index.
struct PathItem {
  std::string key;
  std::size_t index = 0;
  bool is_index = false;

  static PathItem member(std::string k) { return {std::move(k), 0, false}; }
  static PathItem element(std::size_t i) { return {{}, i, true}; }
  bool operator==(const PathItem&) const = default;
};
using JsonPath = std::vector<PathItem>;

struct ReadOptions {
  Duplicates duplicates = Duplicates::Reject;
  std::size_t max_depth = 128;
  // With Reject: the objects at the paths it accepts keep the later of two equal keys.
  std::function<bool(const JsonPath& object_path)> last_wins_at = nullptr;
  // The text carries secrets in string values: every buffer the reader fills
  // from it is zeroed before it is freed, so that only the input and the
  // returned value hold them (wipe that with wipe_strings once done). Member
  // names are not secrets and are not wiped; nor is the first string of the
  // text, read before the reader can size the lexer's buffer (in an object it
  // is a member name). A text that fails to read may leave a piece of the
  // offending token in nlohmann's error text.
  bool scrub = false;
};

// Strict reading: valid UTF-8 only, one value and nothing but white space after
// it, repeated members refused (unless told otherwise), integers kept apart from
// floats, integers beyond 64 bits, non-finite floats and NUL bytes refused.
std::expected<Json, ParseError> parse_strict(std::string_view bytes, ReadOptions options = {});

// A fault found while decoding what parse_strict read (a missing member, a value
// out of range), placed where the value at `path` ends in the same bytes.
ParseError fault_at(std::string_view bytes, const JsonPath& path, std::string message);

}  // namespace qv::json
