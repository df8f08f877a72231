#include "state/appearance_values.hpp"

#include <gtest/gtest.h>

#include "json/strict_reader.hpp"
#include "json/writer.hpp"

namespace qv {
namespace {

Json parse(std::string_view text) { return *json::parse_strict(text); }

std::string read_argument(std::string_view text) {
  auto r = parse_appearance_argument(parse(text));
  if (!r) return "error: " + r.error();
  return json::to_compact(appearance_to_json(*r));
}

std::string read_previous(std::string_view text) {
  auto r = parse_previous_appearance(text);
  if (!r) return "error: " + r.error();
  return appearance_query(*r);
}

TEST(AppearanceValues, ArgumentReaderLeavesUnknownWordsUnset) {
  struct Case {
    const char* json;
    const char* read;
  } cases[] = {
      {R"({})", R"({})"},
      {R"({"style":"Glass"})", R"({})"},
      {R"({"style":"terminal","extra":{"style":"glass"}})", R"({"style":"terminal"})"},
      {R"({"brand":"sunset"})", R"({"brand":"toffee"})"},
      {R"({"language":"en","lang":"ru"})", R"({"language":"en"})"},
      {R"({"motion":null,"theme":7,"brand":{"x":1},"language":" ru"})", R"({})"},
      {R"({"theme":"dark","motion":"reduced","brand":"forest","language":"en","style":"graphite"})",
       R"({"style":"graphite","brand":"forest","theme":"dark","motion":"reduced","language":"en"})"},
      {R"(["terminal"])", R"({"style":"terminal"})"},
      {R"(["glass","cocoa","light","full","en"])",
       R"({"style":"glass","brand":"cocoa","theme":"light","motion":"full","language":"en"})"},
      {R"([1,"cocoa"])", R"({"brand":"cocoa"})"},
      {R"(["glass","cocoa","light","full","en","x"])", "error: invalid length 6, expected fewer elements in array"},
      {R"(null)", "error: invalid type: null, expected struct StoredAppearance"},
      {R"("glass")", "error: invalid type: string \"glass\", expected struct StoredAppearance"},
      {R"(5)", "error: invalid type: integer `5`, expected struct StoredAppearance"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_argument(c.json), c.read) << c.json;
}

TEST(AppearanceValues, PreviousFileReaderSeesRepeatedKeysAndAppliesDefaults) {
  struct Case {
    const char* text;
    const char* query;
  } cases[] = {
      {"{}", "style=glass&brand=toffee&theme=system&motion=system&lang=ru"},
      {R"({"style":"Glass"})", "style=glass&brand=toffee&theme=system&motion=system&lang=ru"},
      {R"({"brand":"sunset"})", "style=glass&brand=toffee&theme=system&motion=system&lang=ru"},
      {R"({"theme":"dark","theme":"light"})", "error: duplicate field `theme`"},
      {R"({"theme":"blue","theme":"light"})", "error: duplicate field `theme`"},
      {R"({"language":7,"language":"en"})", "style=glass&brand=toffee&theme=system&motion=system&lang=en"},
      {R"({"language":"ru","language":"en"})", "error: duplicate field `language`"},
      {R"({"other":1,"other":2,"motion":"full"})", "style=glass&brand=toffee&theme=system&motion=full&lang=ru"},
      {" [\"terminal\"] \n", "style=terminal&brand=toffee&theme=system&motion=system&lang=ru"},
      {R"([1,2,3,4,5,6])", "error: invalid length 6, expected fewer elements in array"},
      {"null", "error: invalid type: null, expected struct StoredAppearance"},
      {R"({"style":"glass"} x)", "error: trailing characters at line 1 column 19"},
      {R"({"style":)", "error: EOF while parsing a value at line 1 column 9"},
      {"", "error: EOF while parsing a value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_previous(c.text), c.query) << c.text;
}

TEST(AppearanceValues, QueryAndWords) {
  StoredAppearance a{Style::Graphite, Brand::Forest, Theme::Dark, Motion::Reduced, Language::En};
  EXPECT_EQ(appearance_query(a), "style=graphite&brand=forest&theme=dark&motion=reduced&lang=en");
  EXPECT_EQ(appearance_query(appearance_with_defaults({})),
            "style=glass&brand=toffee&theme=system&motion=system&lang=ru");
  // Set fields survive the defaults.
  EXPECT_EQ(appearance_with_defaults(a), a);
  EXPECT_EQ(word(Brand::Cocoa), "cocoa");
  EXPECT_EQ(parse_brand("sunset"), Brand::Toffee);
  EXPECT_EQ(parse_motion("Full").error(), (NotAValue{"Full", "motion"}));
  EXPECT_EQ(parse_language("en"), Language::En);
}

}  // namespace
}  // namespace qv
