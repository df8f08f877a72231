#include "release_channel/text.hpp"

#include <cstdint>

namespace qv {

namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Length of the UTF-8 sequence at `i` and its code point; 0 when malformed.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& out) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    auto n = static_cast<unsigned char>(s[i + k]);
    if ((n >> 6) != 2) return 0;
    c = (c << 6) | (n & 0x3f);
  }
  static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < min_for_len[len] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  out = c;
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  char32_t c;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = decode_at(text, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view text) {
  // Leading: walk forward over space code points.
  std::size_t start = 0;
  char32_t c;
  while (start < text.size()) {
    std::size_t n = decode_at(text, start, c);
    if (n == 0 || !is_space(c)) break;
    start += n;
  }
  // Trailing: find the end of the last code point that is not space.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    std::size_t n = decode_at(text, i, c);
    if (n == 0) {
      end = ++i;  // a stray byte is not space
      continue;
    }
    if (!is_space(c)) end = i + n;
    i += n;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  char32_t c;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = decode_at(text, i, c);
    bool space = n != 0 && is_space(c);
    if (n == 0) n = 1;  // a stray byte belongs to a word
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += n;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

}  // namespace qv
