/*
 * Tests parse_strict, which builds a Json value but refuses duplicate members, NUL bytes, invalid
 * UTF-8, trailing data, out-of-range numbers and deep nesting, reporting each fault with a 1-based
 * line and column. Options relax duplicates globally or only at chosen paths, and scrubbing must
 * not change any fault text. fault_at locates the end of the value at a path in an existing text,
 * and the writer tests fix the pretty and compact output forms.
 */
#include "json/strict_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/writer.hpp"

namespace qv::json {
namespace {

TEST(StrictReader, ReadsValuesKeepingMemberOrderAndNumberKinds) {
  // 18446744073709551615 is the largest 64-bit unsigned value and still reads; one more is
  // rejected as out of range below.
  auto v = parse_strict(R"({"z": 1, "a": -2, "m": 1.5, "big": 18446744073709551615})");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(to_compact(*v), R"({"z":1,"a":-2,"m":1.5,"big":18446744073709551615})");
  // A non-negative integer is kept unsigned and a negative one as a signed integer, so each number
  // keeps its kind.
  EXPECT_TRUE((*v)["z"].is_number_unsigned());
  EXPECT_TRUE((*v)["a"].is_number_integer());
  EXPECT_TRUE((*v)["m"].is_number_float());
}

// One fault case: its input, the expected message and the expected 1-based line and column.
struct Bad {
  const char* input;
  const char* message;
  std::size_t line, column;
};

class StrictReaderFaults : public ::testing::TestWithParam<Bad> {};

TEST_P(StrictReaderFaults, GivesDescriptionAndPosition) {
  const Bad& b = GetParam();
  auto v = parse_strict(b.input);
  ASSERT_FALSE(v) << b.input;
  EXPECT_EQ(v.error().message, b.message) << b.input;
  EXPECT_EQ(v.error().line, b.line) << b.input;
  EXPECT_EQ(v.error().column, b.column) << b.input;
}

INSTANTIATE_TEST_SUITE_P(Cases, StrictReaderFaults,
                         ::testing::Values(Bad{R"({"a":1,"a":2})", "duplicate field `a`", 1, 10},
                                           Bad{"{\n  \"x\": 1,\n  \"x\": 2\n}", "duplicate field `x`", 3, 5},
                                           Bad{"18446744073709551616", "number out of range", 1, 20},
                                           Bad{"[1, 2", "EOF while parsing a value", 1, 5},
                                           Bad{"", "EOF while parsing a value", 1, 1},
                                           Bad{"{} x", "trailing characters", 1, 4}));

// nlohmann reads a NUL as the end of the input; a text with one anywhere is damaged.
TEST(StrictReader, RefusesANulByteAnywhere) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    std::size_t line, column;
  };
  const Case cases[] = {
      {"\0[]"s, 1, 1},
      {"[1,\0 2]"s, 1, 4},
      {"[]\0"s, 1, 3},
      {"[]\0[{\"id\": \"h:22\"}]"s, 1, 3},
      {"{\"a\": 1}\n\0\n"s, 2, 1},
      {"[\"pass\0word\"]"s, 1, 7},
  };
  for (const auto& c : cases) {
    // Both read modes must give the same text, so scrubbing never changes what a fault says.
    for (bool scrub : {false, true}) {
      auto v = parse_strict(c.input, {.scrub = scrub});
      ASSERT_FALSE(v) << testing::PrintToString(c.input);
      EXPECT_EQ(v.error().text(), fmt::format("unexpected NUL byte at line {} column {}", c.line, c.column))
          << testing::PrintToString(c.input);
    }
  }
}

TEST(StrictReader, RefusesInvalidUtf8TrailingDataAndDeepNesting) {
  EXPECT_FALSE(parse_strict("\"\xff\""));
  EXPECT_FALSE(parse_strict("{}{}"));
  // 1e999 overflows a double and is refused rather than turned into infinity.
  EXPECT_FALSE(parse_strict("1e999"));
  std::string deep(200, '[');
  deep += std::string(200, ']');
  // 200 levels exceed the nesting limit while 100 levels still read, so the limit lies between
  // them.
  auto v = parse_strict(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "recursion limit exceeded");
  EXPECT_TRUE(parse_strict(std::string(100, '[') + std::string(100, ']')));
}

TEST(StrictReader, LastWinsWhenAsked) {
  // With LastWins a repeated key keeps its later value instead of failing.
  auto v = parse_strict(R"({"a":1,"a":2})", {.duplicates = Duplicates::LastWins});
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["a"], 2);
}

TEST(StrictReader, ErrorTextCarriesPositionOnlyWhenKnown) {
  // A line and column of 0 mean the position is unknown, and text() then leaves the place out.
  EXPECT_EQ((ParseError{"missing field `x`", 0, 0}.text()), "missing field `x`");
  EXPECT_EQ((ParseError{"expected value", 2, 7}.text()), "expected value at line 2 column 7");
}

TEST(StrictReader, LastWinsOnlyWhereThePathAllowsIt) {
  ReadOptions o;
  // Only members of the object at the top-level path "map" may repeat; the same key inside n[0]
  // still fails, reported at the second key's closing quote (column 30), and "map" repeated at the
  // root fails because the root's path is empty.
  o.last_wins_at = [](const JsonPath& p) { return p == JsonPath{PathItem::member("map")}; };
  auto v = parse_strict(R"({"map": {"k": 1, "k": 2}, "n": [{"k": 1}]})", o);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ((*v)["map"]["k"], 2);
  auto bad = parse_strict(R"({"map": {}, "n": [{"k": 1, "k": 2}]})", o);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "duplicate field `k` at line 1 column 30");
  auto top = parse_strict(R"({"map": {}, "map": {}})", o);
  EXPECT_FALSE(top);
}

TEST(StrictReader, FaultAtPlacesTheEndOfTheValueAtAPath) {
  std::string doc = "[\n  {\"a\": {\"port\": 70000},\n   \"b\": \"x\"}\n]";
  EXPECT_EQ(fault_at(doc, {PathItem::element(0), PathItem::member("a"), PathItem::member("port")}, "bad").text(),
            "bad at line 2 column 22");
  EXPECT_EQ(fault_at(doc, {PathItem::element(0)}, "missing").text(), "missing at line 3 column 12");
  EXPECT_EQ(fault_at(doc, {}, "top").text(), "top at line 4 column 1");
  EXPECT_EQ(fault_at(doc, {PathItem::element(3)}, "absent").text(), "absent");
}

// Pretty output indents by two spaces and writes ": " between key and value, while an empty array
// stays []; compact output has no spaces, leaves Cyrillic unescaped and escapes the newline.
TEST(Writer, PrettyUsesTwoSpacesAndCompactNone) {
  Json v = Json::object();
  v["hosts"] = Json::object();
  v["hosts"]["b:22"] = {{"algorithm", "ssh-ed25519"}, {"fingerprint", "SHA256:x"}};
  v["list"] = Json::array();
  EXPECT_EQ(to_pretty(v),
            "{\n  \"hosts\": {\n    \"b:22\": {\n      \"algorithm\": \"ssh-ed25519\",\n      \"fingerprint\": "
            "\"SHA256:x\"\n    }\n  },\n  \"list\": []\n}");
  EXPECT_EQ(to_compact(v), R"({"hosts":{"b:22":{"algorithm":"ssh-ed25519","fingerprint":"SHA256:x"}},"list":[]})");
  EXPECT_EQ(to_compact(Json("ключ\n")), "\"ключ\\n\"");
}

}  // namespace
}  // namespace qv::json
