#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TEST(LossyUtf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  std::vector<Case> cases = {
      {"plain", "plain"},
      {"\xD0\xBF\xD1\x80\xD0\xB8", "\xD0\xBF\xD1\x80\xD0\xB8"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xE2\x82"
       "a",
       r + "a"},                    // truncated three-byte sequence
      {"\xF0\x9F\x98", r},          // truncated four-byte sequence at the end
      {"\xC0\xAF", r + r},          // overlong lead, then a lone continuation
      {"\xED\xA0\x80", r + r + r},  // a surrogate is not a valid prefix
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

// An overlong form would smuggle "/" or NUL past a check that looks for the
// one-byte form; every reader must refuse it, not decode it.
TEST(StrictUtf8, OverlongSurrogateAndOutOfRangeFormsAreRefusedByEveryReader) {
  const std::vector<std::string> bad = {
      "\xC0\xAF",              // "/" in two bytes
      "\xC1\xBF",              // U+007F in two bytes
      "\xE0\x80\xAF",          // "/" in three bytes
      "\xE0\x9F\xBF",          // U+07FF in three bytes
      "\xF0\x80\x80\xAF",      // "/" in four bytes
      "\xF0\x8F\xBF\xBF",      // U+FFFF in four bytes
      "\xC0\x80",              // NUL in two bytes
      "\xED\xA0\x80",          // a surrogate
      "\xF4\x90\x80\x80",      // past U+10FFFF
      "\xF8\x88\x80\x80\x80",  // five-byte form
      "\xE2\x82",              // truncated
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(is_valid_utf8(b)) << testing::PrintToString(b);
    char32_t c = 0;
    EXPECT_EQ(decode_utf8_at(b, 0, c), 0u) << testing::PrintToString(b);
    std::size_t i = 0;
    char32_t first = next_code_point(b, i);
    EXPECT_EQ(i, 1u) << testing::PrintToString(b);
    EXPECT_EQ(first, static_cast<unsigned char>(b[0])) << testing::PrintToString(b);
    EXPECT_EQ(lossy_utf8(b).find_first_not_of("\xEF\xBF\xBD"), std::string::npos) << testing::PrintToString(b);
  }
  struct Good {
    std::string text;
    char32_t code_point;
  };
  const std::vector<Good> good = {
      {"/", U'/'},
      {"\xC2\x80", 0x80},
      {"\xDF\xBF", 0x7FF},
      {"\xE0\xA0\x80", 0x800},
      {"\xEF\xBF\xBF", 0xFFFF},
      {"\xF0\x90\x80\x80", 0x10000},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const auto& g : good) {
    EXPECT_TRUE(is_valid_utf8(g.text));
    std::size_t i = 0;
    EXPECT_EQ(next_code_point(g.text, i), g.code_point);
    EXPECT_EQ(i, g.text.size());
    EXPECT_EQ(lossy_utf8(g.text), g.text);
  }
}

TEST(UnicodeSpace, FollowsTheWhiteSpaceProperty) {
  for (char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000})
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Zero-width and format characters look blank but are not white space.
  for (char32_t c : {0x00, 0x1C, 0x180E, 0x200B, 0x2060, 0xFEFF, 0x41})
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x83 a b\t\xE2\x80\xA9"), "a b");
  EXPECT_EQ(unicode_words("\xC2\xA0one\xE3\x80\x80two  \xFF"), (std::vector<std::string_view>{"one", "two", "\xFF"}));
}

}  // namespace
}  // namespace qv
