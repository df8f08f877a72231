#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

namespace qv {

using Version = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// "major.minor.patch", white space around it and a "+…" or "-…" suffix ignored.
std::optional<Version> parse_version(std::string_view text);

// True only when both parse and the candidate is greater.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace qv
