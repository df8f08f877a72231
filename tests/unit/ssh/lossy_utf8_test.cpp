#include <gtest/gtest.h>

#include "ssh/client.hpp"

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
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE2\x82" "a", r + "a"},          // truncated three-byte sequence
      {"\xF0\x9F\x98", r},                 // truncated four-byte sequence at the end
      {"\xC0\xAF", r + r},                 // overlong lead, then a lone continuation
      {"\xED\xA0\x80", r + r + r},         // a surrogate is not a valid prefix
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv
