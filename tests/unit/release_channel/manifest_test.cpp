#include "release_channel/manifest.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Manifest, ReadsObjectAndArrayFormsSkippingUnknownKeys) {
  auto m = parse_manifest(R"(
    {"version": "1.4.0", "extra": {"any": [1, 2]},
     "binaries": {"x86_64": {"url": "https://s/a", "sha256": "AB", "size": 5},
                  "aarch64": ["https://s/b", "cd"]}}  )");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "1.4.0");
  EXPECT_FALSE(m->notes_url);
  EXPECT_EQ(m->binaries.at("x86_64"), (BinaryRef{"https://s/a", "AB"}));
  EXPECT_EQ(m->binaries.at("aarch64"), (BinaryRef{"https://s/b", "cd"}));

  auto a = parse_manifest(R"(["2.0.0", "https://notes", {"x86_64": ["https://s/c", "ef"]}])");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->notes_url, "https://notes");
  EXPECT_EQ(a->binaries.at("x86_64").url, "https://s/c");

  auto null_notes = parse_manifest(R"({"version": "1.0.0", "notesUrl": null, "binaries": {}})");
  ASSERT_TRUE(null_notes);
  EXPECT_FALSE(null_notes->notes_url);
}

TEST(Manifest, ARepeatedTargetKeepsTheLaterEntry) {
  auto m = parse_manifest(
      R"({"version": "1", "binaries": {"x86_64": ["https://old", "1"], "x86_64": ["https://new", "2"]}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->binaries.at("x86_64").url, "https://new");
  auto a = parse_manifest(R"(["1", null, {"x86_64": ["https://old", "1"], "x86_64": ["https://new", "2"]}])");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->binaries.at("x86_64").url, "https://new");
}

TEST(Manifest, FaultsCarryTheReadersTextAndPosition) {
  struct Case {
    const char* doc;
    const char* error;
  };
  const Case cases[] = {
      {"{\"version\": \"1.0.0\"}", "missing field `binaries` at line 1 column 20"},
      {"{\"version\": \"1\", \"version\": \"2\", \"binaries\": {}}", "duplicate field `version` at line 1 column 26"},
      {"{\"version\": \"1\", \"binaries\": {\"x86_64\": {\"url\": \"u\", \"url\": \"v\", \"sha256\": \"s\"}}}",
       "duplicate field `url` at line 1 column 58"},
      {"{\"version\": 1, \"binaries\": {}}", "invalid type: integer `1`, expected a string at line 1 column 13"},
      {"{\"version\": \"1\",\n \"binaries\": {\"x86_64\": {\"url\": \"u\"}}}",
       "missing field `sha256` at line 2 column 36"},
      {"{\"version\": \"1\", \"binaries\": []}", "invalid type: sequence, expected a map at line 1 column 31"},
      {"[\"1\", null]", "invalid length 2, expected struct UpdateManifest with 3 elements at line 1 column 11"},
      {"\"1.0.0\"", "invalid type: string \"1.0.0\", expected struct UpdateManifest at line 1 column 7"},
      {"{\"version\": \"1\", \"binaries\": {}} x", "trailing characters at line 1 column 34"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.doc);
    ASSERT_FALSE(m) << c.doc;
    EXPECT_EQ(m.error(), c.error) << c.doc;
  }
}

}  // namespace
}  // namespace qv
