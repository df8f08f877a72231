#pragma once
// UTF-8 text as every component reads it: strict decoding (no overlong forms,
// surrogates or code points past U+10FFFF), lossy decoding, and Unicode white
// space (the White_Space property).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Length of the well-formed sequence at `i` and its code point in `out`; 0 when
// the bytes there are not one.
std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t& out);

// The code point at `i`, moving `i` past it; a byte that starts no well-formed
// sequence reads as its own value, so a walk over any bytes always moves on.
char32_t next_code_point(std::string_view text, std::size_t& i);

bool is_valid_utf8(std::string_view text);

// Invalid UTF-8 sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);

bool is_white_space(char32_t c);

// Drops Unicode white space at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// The maximal runs of code points that are not Unicode white space.
std::vector<std::string_view> unicode_words(std::string_view text);

}  // namespace qv
