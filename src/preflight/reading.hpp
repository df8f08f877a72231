#pragma once
// How the checks read server output: lines, Unicode-trimmed texts, words and
// plain decimal numbers.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"

namespace qv {

// Cut at each line feed (a carriage return before it goes too); a non-empty
// rest after the last line feed is a last line.
std::vector<std::string_view> split_lines(std::string_view text);

// An optional "+" then only digits, without overflow.
std::optional<std::uint64_t> read_u64(std::string_view text);
std::optional<std::uint32_t> read_u32(std::string_view text);

}  // namespace qv
