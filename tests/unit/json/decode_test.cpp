/*
 * Checks how JSON values become typed records and named variants, down to the exact fault texts. A
 * Decoder specialization for a local struct reads its three members through ObjectReader, and
 * decode<Target> dispatches to it. Each fault case names the member type it expected and, where it
 * has one, the value it got.
 */
#include "json/decode.hpp"

#include <gtest/gtest.h>

namespace qv::json {
namespace {

struct Target {
  std::string host;
  std::uint16_t port = 0;
  std::optional<std::string> note;
};

}  // namespace

// The specialization sits in qv::json outside the anonymous namespace, so decode<Target> finds it
// through the primary Decoder template.
template <>
struct Decoder<Target> {
  static std::expected<Target, std::string> decode(const Json& v) {
    Target t;
    ObjectReader r(v, "struct Target");
    // Fields are recorded in a chain; note is optional, so leaving it out keeps nullopt, and
    // finish turns any recorded fault, such as a missing host, into the returned error.
    r.field("host", t.host).field("port", t.port).field("note", t.note);
    if (auto e = r.finish(); !e) return std::unexpected(e.error());
    return t;
  }
};

namespace {

// port must be a JSON integer within u16: 70000 and -1 fail as values, while "22" and 22.0 fail as
// types even though both look like 22.
TEST(Decode, RecordsAndTheirFaults) {
  auto ok = decode<Target>(Json::parse(R"({"host":"a","port":22})"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->port, 22);
  EXPECT_FALSE(ok->note);

  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"port":22})", "missing field `host`"},
      {R"({"host":"a","port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"host":"a","port":-1})", "invalid value: integer `-1`, expected u16"},
      {R"({"host":"a","port":"22"})", "invalid type: string \"22\", expected u16"},
      {R"({"host":"a","port":22.0})", "invalid type: floating point `22.0`, expected u16"},
      {R"({"host":5,"port":22})", "invalid type: integer `5`, expected a string"},
      {R"([1,2])", "invalid type: sequence, expected struct Target"},
      {R"({"host":"a","port":22,"note":true})", "invalid type: boolean `true`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = decode<Target>(Json::parse(c.json));
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
}

TEST(Decode, VariantNames) {
  // The result is the position in the list, so "dark" gives 2; an unlisted name lists every choice
  // in the error, and a non-string fails as a type.
  EXPECT_EQ(decode_variant(Json("dark"), {"system", "light", "dark"}).value(), 2u);
  EXPECT_EQ(decode_variant(Json("x"), {"a", "b", "c"}).error(), "unknown variant `x`, expected one of `a`, `b` or `c`");
  EXPECT_EQ(decode_variant(Json(1), {"a"}).error(), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace qv::json
