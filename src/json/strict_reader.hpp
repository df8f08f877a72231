#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace qv::json {

// A reader fault: a description and, when known, its 1-based position.
struct ParseError {
  std::string message;
  std::size_t line = 0;    // 0: position unknown
  std::size_t column = 0;

  // "<message> at line L column C", or the message alone without a position.
  std::string text() const;
};

enum class Duplicates { Reject, LastWins };

struct ReadOptions {
  Duplicates duplicates = Duplicates::Reject;
  std::size_t max_depth = 128;
};

// Strict reading: valid UTF-8 only, one value and nothing but white space after
// it, repeated members refused (unless told otherwise), integers kept apart from
// floats, integers beyond 64 bits and non-finite floats refused.
std::expected<Json, ParseError> parse_strict(std::string_view bytes, ReadOptions options = {});

}  // namespace qv::json
