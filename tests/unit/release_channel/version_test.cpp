#include "release_channel/version.hpp"

#include <gtest/gtest.h>

#include "base/utf8.hpp"
#include "release_channel/release_channel.hpp"

namespace qv {
namespace {

TEST(Version, ParsesTriplesAndIgnoresSuffixes) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  };
  const Case cases[] = {
      {" 1.2.3 ", Version{1, 2, 3}},
      {"1.2.3-beta.1", Version{1, 2, 3}},
      {"1.2.3+build.7", Version{1, 2, 3}},
      {"01.002.3", Version{1, 2, 3}},
      {"\u00a01.2.3\u3000", Version{1, 2, 3}},
      {"18446744073709551615.0.0", Version{18446744073709551615ull, 0, 0}},
      {"18446744073709551616.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.+3", std::nullopt},
      {"1.2. 3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.want) << c.text;
}

TEST(Version, NewerOnlyWhenBothParseAndTheCandidateIsGreater) {
  EXPECT_TRUE(is_newer_version("1.10.0", "1.9.9"));
  EXPECT_TRUE(is_newer_version("2.0.0", "1.99.99"));
  EXPECT_FALSE(is_newer_version("1.2.3-beta", "1.2.3"));
  EXPECT_FALSE(is_newer_version("1.2.3", "1.2.3"));
  EXPECT_FALSE(is_newer_version("1.2.2", "1.2.3"));
  EXPECT_FALSE(is_newer_version("2.0.0", "current"));
  EXPECT_FALSE(is_newer_version("next", "1.0.0"));
}

TEST(Sha256Match, IgnoresCaseAndSurroundingSpaceButNotLength) {
  const std::string d = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  std::string upper = d;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(sha256_matches(d, d));
  EXPECT_TRUE(sha256_matches(upper, d));
  EXPECT_TRUE(sha256_matches(" " + d + "\n", d));
  EXPECT_FALSE(sha256_matches(d.substr(1), d));
  EXPECT_FALSE(sha256_matches(d + "0", d));
  EXPECT_FALSE(sha256_matches(std::string(64, '0'), d));
}

TEST(Text, TrimsUnicodeSpaceAndChecksUtf8) {
  EXPECT_EQ(trim_unicode_space("\u2003 a b\t\u2029"), "a b");
  EXPECT_EQ(trim_unicode_space(" \xff "), "\xff");
  EXPECT_EQ(trim_unicode_space(" \t"), "");
  EXPECT_TRUE(is_valid_utf8("прокси"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));
}

}  // namespace
}  // namespace qv
