/*
 * Splits text into line views and reads plain decimal numbers; the views point into the input,
 * which must outlive them.
 */
#include "preflight/reading.hpp"

#include <limits>

namespace qv {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, nl);
    // Drops the carriage return of a CRLF line ending.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(nl + 1);
  }
  return lines;
}

namespace {

std::optional<std::uint64_t> read_unsigned(std::string_view text, std::uint64_t max) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // This tests n*10+d <= max without overflowing. For the u32 limit, "4294967296" fails at its
    // last digit: n is 429496729, which exceeds (4294967295-6)/10 = 429496728.
    if (n > (max - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

std::optional<std::uint64_t> read_u64(std::string_view text) {
  return read_unsigned(text, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::uint32_t> read_u32(std::string_view text) {
  auto n = read_unsigned(text, std::numeric_limits<std::uint32_t>::max());
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

}  // namespace qv
