// The tray menu snapshot's rules, the native entries and tooltip made from it,
// and the tray panel's layout bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "app/tray/commands.hpp"
#include "app/tray/menu.hpp"
#include "app/tray/snapshot.hpp"

namespace qv::app {
namespace {

// The label defaults to a non-empty value, so only the rule that a case targets can fail.
Json item(std::string id, std::string kind, std::string label = "L") {
  return Json{{"id", std::move(id)}, {"kind", std::move(kind)}, {"label", std::move(label)}};
}

// A snapshot as the main page sends it, with keys the native side ignores.
Json base_snapshot() {
  // Its items already meet the ordering rules: open first as an action, quit last as danger, and
  // one separator that is not next to another.
  return Json{{"version", 1},
              {"language", "ru"},
              {"product", "Quorvel"},
              {"statusLine", "Сервер открыт"},
              {"status", "ok"},
              {"tooltip", "Quorvel"},
              {"items", Json::array({item("open", "action", "Открыть"), item("settings", "action", "Настройки"),
                                     item("sep", "separator", ""), item("quit", "danger", "Выйти")})},
              {"confirmQuit", true},
              {"closeToTray", true},
              {"quitConfirm", {{"title", "Выйти?"}}},
              {"notice", {{"text", "Quorvel работает в трее"}, {"hint", "Откройте из значка"}}}};
}

// Rebuilds the items as open, then the given middle items, then quit, so a case varies only the
// middle while the first-and-last rule still holds.
Json with_items(std::vector<Json> middle) {
  Json s = base_snapshot();
  Json items = Json::array({item("open", "action")});
  for (auto& m : middle) items.push_back(std::move(m));
  items.push_back(item("quit", "danger"));
  s["items"] = items;
  return s;
}

// Reduces a parse result to "accepted" or the refusal text, so each table case compares one
// string; the value is made canonical first, as the page fixtures below also do.
std::string refusal(const Json& snapshot) {
  auto r = parse_tray_snapshot(canonical_json(snapshot));
  return r ? std::string("accepted") : r.error();
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Each case edits a fresh base snapshot and expects one exact message. Where several rules could
// apply, this pins which one is reported.
TEST(TraySnapshot, RulesGiveTheirMessagesInOrder) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string expected;
  };
  auto quick = [](int n) {
    std::vector<Json> items;
    for (int i = 0; i < n; ++i) items.push_back(item("q" + std::to_string(i), "action"));
    return items;
  };
  const std::vector<Case> cases = {
      {"the page's own snapshot", [](Json&) {}, "accepted"},
      {"version 2", [](Json& s) { s["version"] = 2; }, "версия снимка 2, а нужна 1"},
      {"upper-case language", [](Json& s) { s["language"] = "RU"; }, "язык RU — не ru и не en"},
      {"blank product", [](Json& s) { s["product"] = " \t"; }, "название продукта: пусто"},
      {"no-break spaces only", [](Json& s) { s["tooltip"] = "\u00a0\u00a0"; }, "подсказка значка: пусто"},
      {"statusLine null", [](Json& s) { s["statusLine"] = nullptr; }, "accepted"},
      {"statusLine absent", [](Json& s) { s.erase("statusLine"); }, "accepted"},
      {"statusLine empty", [](Json& s) { s["statusLine"] = ""; }, "строка состояния: пусто"},
      {"no items", [](Json& s) { s["items"] = Json::array(); }, "в меню нет пунктов"},
      {"open alone", [](Json& s) { s["items"] = Json::array({item("open", "action")}); },
       "последним должен быть «quit»"},
      {"quit alone", [](Json& s) { s["items"] = Json::array({item("quit", "danger")}); }, "первым должен быть «open»"},
      {"open as a check", [](Json& s) { s["items"][0]["kind"] = "check"; }, "первым должен быть «open»"},
      {"quit as an action", [](Json& s) { s["items"].back()["kind"] = "action"; }, "последним должен быть «quit»"},
      {"two separators",
       [](Json& s) {
         // Both separators have the empty id, and the next case shows separators are exempt from
         // the id rule, so only the adjacency refusal applies.
         s = with_items({item("", "separator"), item("", "separator")});
       },
       "два разделителя подряд"},
      {"separators with empty and repeated ids",
       [](Json& s) {
         // Separators may lack ids or share them as long as they are not adjacent; the settings
         // action between them keeps them apart.
         s = with_items({item("", "separator", ""), item("settings", "action"), item("", "separator", "")});
       },
       "accepted"},
      {"separator in a submenu",
       [](Json& s) {
         // The separator's id x is unique, so its place inside a submenu is the only thing
         // refused.
         Json sub = item("more", "submenu");
         sub["items"] = Json::array({item("a", "action"), item("x", "separator")});
         s = with_items({sub});
       },
       "разделитель в подменю"},
      {"submenu in a submenu",
       [](Json& s) {
         // Submenus nest one level deep; the refusal names the inner submenu's id.
         Json inner = item("inner", "submenu");
         inner["items"] = Json::array({item("a", "action")});
         Json sub = item("more", "submenu");
         sub["items"] = Json::array({inner});
         s = with_items({sub});
       },
       "подменю «inner» внутри подменю"},
      {"empty submenu", [](Json& s) { s = with_items({item("more", "submenu")}); }, "подменю «more» без пунктов"},
      {"children of an action",
       [](Json& s) {
         // Only a submenu may carry items, and an action that has children is refused by its own
         // id.
         Json a = item("a", "action");
         a["items"] = Json::array({item("b", "action")});
         s = with_items({a});
       },
       "пункты у «a», а это не подменю"},
      {"child repeats a top-level id",
       [](Json& s) {
         // Ids must be unique across the whole tree, so a child that repeats a top-level id is
         // refused.
         Json sub = item("more", "submenu");
         sub["items"] = Json::array({item("settings", "action")});
         s = with_items({item("settings", "action"), sub});
       },
       "id «settings» пустой или повторяется"},
      {"empty id", [](Json& s) { s = with_items({item("", "action")}); }, "id «» пустой или повторяется"},
      {"label of 160 Cyrillic letters", [](Json& s) { s["items"][0]["label"] = repeat("ж", 160); }, "accepted"},
      {"label of 161 Cyrillic letters", [](Json& s) { s["items"][0]["label"] = repeat("ж", 161); },
       "подпись «open»: длиннее 160 знаков"},
      {"tab in a label", [](Json& s) { s["items"][0]["label"] = "a\tb"; }, "подпись «open»: управляющие символы"},
      {"line feed in a label", [](Json& s) { s["items"][0]["label"] = "a\nb"; }, "подпись «open»: управляющие символы"},
      {"U+0085 in a label", [](Json& s) { s["items"][0]["label"] = "a\u0085b"; },
       "подпись «open»: управляющие символы"},
      {"five quick actions", [&](Json& s) { s = with_items(quick(5)); }, "accepted"},
      {"six quick actions", [&](Json& s) { s = with_items(quick(6)); }, "быстрых действий 6, а можно не больше 5"},
      {"quick actions in a submenu are not counted",
       [&](Json& s) {
         // The submenu counts as one quick action and its two children are not counted, so four
         // actions plus the submenu make five, which passes.
         Json sub = item("more", "submenu");
         sub["items"] = Json::array({item("x1", "action"), item("x2", "check")});
         auto items = quick(4);
         items.push_back(sub);
         s = with_items(items);
       },
       "accepted"},
      {"a quick-action submenu counts",
       [&](Json& s) {
         // Five actions plus the submenu make six quick entries, one over the limit. Open and quit
         // are outside the count, since the five-action case passes.
         Json sub = item("more", "submenu");
         sub["items"] = Json::array({item("x1", "action")});
         auto items = quick(5);
         items.push_back(sub);
         s = with_items(items);
       },
       "быстрых действий 6, а можно не больше 5"},
  };
  // The label cases show that the 160 limit counts characters: 160 Cyrillic letters pass at 320
  // bytes. U+0085 is refused just as tab and line feed are.
  for (const auto& c : cases) {
    Json s = base_snapshot();
    c.change(s);
    EXPECT_EQ(refusal(s), c.expected) << c.what;
  }
}

TEST(TraySnapshot, ItemLimitCountsSubmenuChildrenBeforeIds) {
  // 40 items in all: open, a submenu of 37 children, quit.
  Json sub = item("more", "submenu");
  // Children c0 through c36 all have distinct ids, so only the item count could refuse this
  // snapshot.
  for (int i = 0; i < 37; ++i) sub["items"].push_back(item("c" + std::to_string(i), "action"));
  Json s = with_items({sub});
  EXPECT_EQ(refusal(s), "accepted");
  // With one more action before it, the submenu's 38th child is the 41st
  // item: it breaks the limit even though its id repeats one.
  s["items"].insert(s["items"].begin() + 1, item("a", "action"));
  // After the insert the submenu sits at index 2. The repeated c0 is added last, so the count rule
  // and the id rule both apply at the same item.
  s["items"][2]["items"].push_back(item("c0", "action"));
  EXPECT_EQ(refusal(s), "пунктов больше 40");
}

// The limit is on the length of the canonical text. The extra padding key is sized so the text is
// exactly kTraySnapshotMaxBytes, which passes, and one byte more is refused.
TEST(TraySnapshot, SizeLimitIsOnTheText) {
  Json s = base_snapshot();
  s["padding"] = "";
  // Measured with empty padding, so each added x adds exactly one byte; ASCII letters need no
  // escaping in JSON.
  std::size_t base = canonical_json(s).size();
  s["padding"] = std::string(kTraySnapshotMaxBytes - base, 'x');
  ASSERT_EQ(canonical_json(s).size(), kTraySnapshotMaxBytes);
  EXPECT_EQ(refusal(s), "accepted");
  s["padding"] = std::string(kTraySnapshotMaxBytes - base + 1, 'x');
  EXPECT_EQ(refusal(s), "снимок меню больше 65536 байт");
}

// Each text must fail in the reader itself, so every refusal starts with the same prefix. The
// texts are trailing garbage, a cut-off object, a missing tooltip, an unknown kind, a text
// enabled, a null label, a repeated key, an array and a string.
TEST(TraySnapshot, ReaderFailuresCarryThePrefix) {
  std::string good = canonical_json(base_snapshot());
  std::string no_tooltip = canonical_json([] {
    Json s = base_snapshot();
    s.erase("tooltip");
    return s;
  }());
  std::string bad_kind = canonical_json([] {
    Json s = base_snapshot();
    s["items"][1]["kind"] = "button";
    return s;
  }());
  std::string enabled_text = canonical_json([] {
    Json s = base_snapshot();
    s["items"][1]["enabled"] = "yes";
    return s;
  }());
  std::string label_null = canonical_json([] {
    Json s = base_snapshot();
    s["items"][1]["label"] = nullptr;
    return s;
  }());
  std::string repeated = good;
  // Inserting right after the opening brace gives the canonical text a second version key.
  repeated.insert(1, "\"version\":1,");
  for (const std::string& text : {good + "x", std::string("{"), no_tooltip, bad_kind, enabled_text, label_null,
                                  repeated, std::string("[]"), std::string("\"menu\"")}) {
    auto r = parse_tray_snapshot(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().starts_with("не снимок меню: ")) << r.error();
  }
  // The message names the unknown kind, so a reader can see which value was wrong.
  EXPECT_NE(parse_tray_snapshot(bad_kind).error().find("button"), std::string::npos);
}

// icon and closesPanel are accepted, and their presence changes nothing else. An item without
// enabled, checked or items gets enabled true, checked false and no children.
TEST(TraySnapshot, ItemDefaultsAndIgnoredKeys) {
  Json s = base_snapshot();
  s["items"][1] = Json{{"id", "settings"}, {"kind", "action"}, {"label", "S"}, {"icon", "gear"}, {"closesPanel", true}};
  auto r = parse_tray_snapshot(canonical_json(s));
  ASSERT_TRUE(r) << r.error();
  const Item& settings = r->items[1];
  EXPECT_TRUE(settings.enabled);
  EXPECT_FALSE(settings.checked);
  EXPECT_TRUE(settings.items.empty());
  EXPECT_EQ(r->notice.hint, "Откройте из значка");
  EXPECT_EQ(r->status_line, "Сервер открыт");
}

// Keys are sorted at every depth, including objects inside arrays: B comes before a, and é comes
// after c and d. Two orderings of the same object give the same text.
TEST(TraySnapshot, CanonicalTextSortsEveryObject) {
  Json v = Json::parse(R"({"b":1,"a":{"d":[1,{"z":0,"y":-1}],"c":1.0,"é":"ж"},"B":null})");
  EXPECT_EQ(canonical_json(v), R"({"B":null,"a":{"c":1.0,"d":[1,{"y":-1,"z":0}],"é":"ж"},"b":1})");
  Json reordered = Json::parse(R"({"B":null,"a":{"é":"ж","c":1.0,"d":[1,{"y":-1,"z":0}]},"b":1})");
  EXPECT_EQ(canonical_json(reordered), canonical_json(v));
  // A number's kind counts: 1 and 1.0 differ.
  EXPECT_NE(canonical_json(Json::parse("[1]")), canonical_json(Json::parse("[1.0]")));
}

// Snapshots the main page's builder produces, and ones it must never send.
TEST(TraySnapshot, PageFixtures) {
  // QV_TEST_SOURCE_DIR must be set by the test run. A missing valid or invalid folder is skipped,
  // and only .json files are read.
  const char* source = std::getenv("QV_TEST_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  std::filesystem::path root = std::filesystem::path(source) / "tests/fixtures/tray_snapshots";
  for (const char* kind : {"valid", "invalid"}) {
    std::filesystem::path dir = root / kind;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".json") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      // What tray_set_menu checks: the value written canonically, or the text
      // itself when it is no JSON value at all.
      std::string checked = text.str();
      // With exceptions off, bad JSON parses to a discarded value and the raw text is kept. Files
      // that are not JSON still reach the reader, which must refuse them.
      if (auto v = Json::parse(checked, nullptr, false); !v.is_discarded()) checked = canonical_json(v);
      auto r = parse_tray_snapshot(checked);
      if (std::string_view(kind) == "valid") EXPECT_TRUE(r) << entry.path() << ": " << r.error();
      else EXPECT_FALSE(r) << entry.path();
    }
  }
}

// The status line comes first with id vek-tray-status, and its first flag is false where the item
// entries have true. Each item follows with its id prefixed by vek-tray:, and an ampersand in a
// label is kept as written.
TEST(TrayMenu, EntriesShowLabelsAsWrittenWithTheStatusFirst) {
  Json s = base_snapshot();
  s["items"][1] = item("settings", "action", "A & B");
  // end() - 1 puts the check just before quit, so quit stays last and the snapshot stays valid.
  s["items"].insert(s["items"].end() - 1, item("a_b", "check", "a_b && c"));
  s["items"].back()["label"] = "Выйти";
  auto snapshot = parse_tray_snapshot(canonical_json(s));
  ASSERT_TRUE(snapshot) << snapshot.error();
  auto entries = tray_entries(*snapshot);
  ASSERT_EQ(entries.size(), 6u);
  EXPECT_EQ(entries[0], (TrayEntry{TrayEntry::Variant::Plain, "vek-tray-status", "Сервер открыт", false, false, {}}));
  EXPECT_EQ(entries[1], (TrayEntry{TrayEntry::Variant::Plain, "vek-tray:open", "Открыть", true, false, {}}));
  EXPECT_EQ(entries[2].text, "A & B");
  EXPECT_EQ(entries[3].variant, TrayEntry::Variant::Separator);
  EXPECT_EQ(entries[4], (TrayEntry{TrayEntry::Variant::Check, "vek-tray:a_b", "a_b && c", true, false, {}}));
  // danger is shown like an action
  EXPECT_EQ(entries[5], (TrayEntry{TrayEntry::Variant::Plain, "vek-tray:quit", "Выйти", true, false, {}}));
}

// Text over 127 UTF-16 units keeps 126 of them plus an ellipsis, which is one unit, for 127 in
// all.
TEST(TrayMenu, TooltipFitsIn127Utf16Units) {
  std::string ascii127(127, 'a');
  EXPECT_EQ(cut_tooltip(ascii127), ascii127);
  EXPECT_EQ(cut_tooltip(ascii127 + "b"), std::string(126, 'a') + "…");
  // Cyrillic letters are one unit each, though two bytes.
  EXPECT_EQ(cut_tooltip(repeat("ж", 127)), repeat("ж", 127));
  EXPECT_EQ(cut_tooltip(repeat("ж", 130)), repeat("ж", 126) + "…");
  // A character outside the BMP that would cross unit 126 is left out whole.
  std::string crossing = std::string(125, 'a') + "😀" + "tail";
  EXPECT_EQ(cut_tooltip(crossing), std::string(125, 'a') + "…");
  std::string fits = std::string(124, 'a') + "😀" + "b";  // 127 units
  EXPECT_EQ(cut_tooltip(fits), fits);
}

// Each case gives a panel size, a card rectangle and the expected bounds result.
TEST(TrayPanel, LayoutBounds) {
  struct Case {
    PanelLayout layout;
    bool in_bounds;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A zero card width fails. A 349 card at x 12 ends at 361, one past a 360 panel, and passes,
  // while 349.5 fails. Panel widths over 4096, negative or NaN fail. A -0.0 panel with a one-wide
  // card at x 0 passes, and 4096 square is allowed.
  const std::vector<Case> cases = {
      {{360, 480, {12, 12, 336, 456}}, true},    {{360, 480, {12, 12, 0, 456}}, false},
      {{360, 480, {12, 12, 349, 456}}, true},  // one pixel of slack
      {{360, 480, {12, 12, 349.5, 456}}, false}, {{4096.5, 480, {12, 12, 336, 456}}, false},
      {{-1, 480, {12, 12, 336, 456}}, false},    {{-0.0, 480, {0, 12, 1, 456}}, true},
      {{nan, 480, {12, 12, 336, 456}}, false},   {{4096, 4096, {0, 0, 4096, 4096}}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(panel_layout_in_bounds(c.layout), c.in_bounds) << c.layout.width << " " << c.layout.card.width;
}

}  // namespace
}  // namespace qv::app
