/*
 * Builds the UTF-8 helpers on one strict decoder, decode_utf8_at, called at each position. The
 * walkers differ in how they treat a byte it rejects. next_code_point returns it as a value and
 * is_valid_utf8 fails. The trim and word functions treat it as non-space, and lossy_utf8 uses its
 * own range checks to replace it.
 */
#include "base/utf8.hpp"

namespace qv {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::size_t decode_utf8_at(std::string_view s, std::size_t i, char32_t& out) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte picks the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4. A
  // continuation byte or an 11111xxx lead gives 0.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    auto n = static_cast<unsigned char>(s[i + k]);
    if ((n >> 6) != 2) return 0;
    c = (c << 6) | (n & 0x3f);
  }
  // Overlong forms fail the minimum for their length: C0 80 decodes to 0 with length 2, below
  // 0x80, so 0 is returned.
  static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < min_for_len[len] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  out = c;
  return len;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
  char32_t c;
  if (std::size_t n = decode_utf8_at(s, i, c)) {
    i += n;
    return c;
  }
  // A rejected byte is returned as its own value and skipped, so a caller's loop always moves
  // forward by at least one.
  return static_cast<unsigned char>(s[i++]);
}

bool is_valid_utf8(std::string_view text) {
  char32_t c;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = decode_utf8_at(text, i, c);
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
    std::size_t n = decode_utf8_at(text, start, c);
    if (n == 0 || !is_white_space(c)) break;
    start += n;
  }
  // Trailing: find the end of the last code point that is not space.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    std::size_t n = decode_utf8_at(text, i, c);
    if (n == 0) {
      // A rejected byte moves the kept end past it, so text ending in a stray byte keeps that
      // byte.
      end = ++i;  // a stray byte is not space
      continue;
    }
    if (!is_white_space(c)) end = i + n;
    i += n;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> unicode_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  char32_t c;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = decode_utf8_at(text, i, c);
    bool space = n != 0 && is_white_space(c);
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

std::string lossy_utf8(std::string_view s) {
  // One U+FFFD per maximal invalid subpart, as the Unicode standard recommends.
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // Valid leads are C2 to DF, E0 to EF and F0 to F4. Any other byte of 0x80 or more gets need 0
    // and becomes one replacement of its own.
    std::size_t need = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    std::size_t k = 1;
    if (need) {
      unsigned char lo = 0x80, hi = 0xBF;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
      // The narrowed second-byte bounds for E0, ED, F0 and F4 exclude overlong forms, surrogates
      // and values past U+10FFFF. Scanning stops at the first byte out of range, and the k bytes
      // consumed become one U+FFFD. For example, E2 82 41 yields U+FFFD then A.
      while (k < need && i + k < s.size()) {
        unsigned char d = byte(i + k);
        if (d < (k == 1 ? lo : 0x80) || d > (k == 1 ? hi : 0xBF)) break;
        ++k;
      }
    }
    if (need && k == need) out.append(s.substr(i, need));
    else out += "\xEF\xBF\xBD";
    i += need && k == need ? need : k;
  }
  return out;
}

}  // namespace qv
