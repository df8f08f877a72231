/*
 * Parses "major.minor.patch" text into a tuple of three unsigned 64-bit numbers and compares two
 * such texts. parse_version trims Unicode white space, drops everything from the first '+' or '-',
 * requires exactly two dots and hands each part to number. Tuple ordering compares major, then
 * minor, then patch.
 */
#include "release_channel/version.hpp"

#include <charconv>

#include "base/utf8.hpp"

namespace qv {

namespace {

std::optional<std::uint64_t> number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  // A part too large for 64 bits fails with result_out_of_range, so the whole version is rejected.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  text = trim_unicode_space(text);
  // Example: " 1.2.3-beta " becomes "1.2.3".
  text = text.substr(0, text.find_first_of("+-"));
  auto first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  auto second = text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  auto a = number(text.substr(0, first));
  auto b = number(text.substr(first + 1, second - first - 1));
  auto c = number(text.substr(second + 1));
  if (!a || !b || !c) return std::nullopt;
  return Version{*a, *b, *c};
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  auto a = parse_version(candidate);
  auto b = parse_version(current);
  return a && b && *a > *b;
}

}  // namespace qv
