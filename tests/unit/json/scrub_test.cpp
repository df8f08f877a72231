// Reading a text that carries a secret leaves no copy of it in freed memory.
#include <gtest/gtest.h>

#include "json/strict_reader.hpp"
#include "json/wipe.hpp"
#include "support/freed_blocks.hpp"

namespace qv::json {
namespace {

// Longer than any buffer nlohmann starts with, so each one it passes through grows.
std::string secret() {
  std::string s;
  for (int i = 0; i < 5; ++i) s += "Kx7~secret~text~of~the~test";
  return s;
}

std::size_t freed_copies(const std::string& text, bool scrub) {
  const std::string marker = secret();
  test::FreedBlockWatch watch(marker);
  {
    ReadOptions options;
    options.scrub = scrub;
    auto value = parse_strict(text, options);
    EXPECT_TRUE(value) << value.error().text();
    if (value && scrub) wipe_strings(*value);
  }
  return watch.hits();
}

TEST(ScrubbedRead, LeavesNoCopyOfAStringInFreedMemory) {
  const std::string s = secret();
  const std::string texts[] = {
      // the last string of the text: nlohmann's token buffers end holding it
      R"({"key":"k","args":{"auth":{"method":"password","password":")" + s + R"("}}})",
      // among others, in an array, behind escapes
      R"({"a":")" + s + R"(","b":[1, 2.5, ")" + s + R"(", null], "c": true})",
      "{\"p\": \"\\u00e9\\\"" + s + "\\n\", \"n\": 12345678901234}",
  };
  for (const auto& text : texts) {
    EXPECT_EQ(freed_copies(text, true), 0u) << text;
    // The watch does see the copies an ordinary read leaves behind.
    EXPECT_GT(freed_copies(text, false), 0u) << text;
    ReadOptions scrub;
    scrub.scrub = true;
    EXPECT_EQ(parse_strict(text, scrub).value(), parse_strict(text).value()) << text;
  }
}

TEST(ScrubbedRead, FaultsAreReportedAsWithoutScrubbing) {
  ReadOptions scrub;
  scrub.scrub = true;
  for (std::string_view text : {"{\"a\": 1,}", "{\"a\": 1, \"a\": 2}", "[\"\xff\"]", "{\"a\": \"x", "1 2"}) {
    auto plain = parse_strict(text);
    auto scrubbed = parse_strict(text, scrub);
    ASSERT_FALSE(plain) << text;
    ASSERT_FALSE(scrubbed) << text;
    EXPECT_EQ(scrubbed.error().text(), plain.error().text()) << text;
  }
}

}  // namespace
}  // namespace qv::json
