#pragma once
#include <string_view>
#include <vector>

namespace qv {

// Drops Unicode white space (the White_Space property) at both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The maximal runs of code points that are not Unicode white space.
std::vector<std::string_view> unicode_words(std::string_view text);

}  // namespace qv
