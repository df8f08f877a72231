/*
 * Tests the notification history document: how a text is read and validated, how a document is
 * written and read back, how floats are formatted, how the file is loaded, and how notices are
 * looked up. A text counts as accepted only when parse_strict, read_document and validate_document
 * all succeed, so each case checks the whole path without naming the stage that refused it.
 * Loading from a file adds a byte cap and the rules on surrounding bytes, and turns running
 * operations into interrupted ones.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "json/strict_reader.hpp"
#include "notification_cards/document.hpp"
#include "support/history_fixtures.hpp"

namespace nc = qv::notification_cards;

namespace {

// A valid notice, as text, with `extra` members spliced in front of "read".
std::string notice_text(const std::string& extra = "", const std::string& id = "a") {
  // Extra members go before "read", so a trailing comma in extra keeps the object valid; the
  // defaults make an info notice that is completed, in-app and read.
  return R"({"id":")" + id + R"(","title":"T","kind":"info","status":"completed","channel":"in-app",)" + extra +
         R"("read":true})";
}
// The default head is version 1 with dnd false; callers replace it to test the head members.
std::string doc_text(const std::string& notices, const std::string& head = R"("version":1,"dnd":false)") {
  return "{" + head + R"(,"history":[)" + notices + "]}";
}

// Any failing stage gives false, so a reading fault and a validation fault look the same here.
bool accepted(const std::string& text) {
  auto parsed = qv::json::parse_strict(text);
  if (!parsed) return false;
  auto d = nc::read_document(*parsed);
  return d && nc::validate_document(*d);
}

struct Case {
  const char* name;
  std::string text;
  bool ok;
};

// Ids are limited in bytes, not characters: 256 bytes pass and 257 fail, and 85 three-byte
// characters (255 bytes) pass while 86 (258 bytes) fail. Blank means whitespace only, including
// U+3000. The document and each notice may also be positional arrays, and a notice array needs all
// 12 slots.
TEST(HistoryDocument, ReadingAndValidationRules) {
  const std::string ideo_space = "\xE3\x80\x80";  // U+3000
  const std::string three_byte = "\xE2\x82\xAC";  // €
  std::string id86, id85 = std::string(1, 'a');
  for (int i = 0; i < 86; ++i) id86 += three_byte;
  // id85 is cleared before its loop, so only the 85 appended characters make it up.
  id85.clear();
  for (int i = 0; i < 85; ++i) id85 += three_byte;  // 255 bytes
  const Case cases[] = {
      {"minimal", doc_text(notice_text()), true},
      {"empty history", doc_text(""), true},
      {"positional document and notice",
       R"([1,false,[[null,"a","T",null,"info","completed","in-app",null,null,null,null,true]]])", true},
      {"positional notice too short",
       R"([1,false,[[null,"a","T",null,"info","completed","in-app",null,null,null,true]]])", false},
      {"enumeration as object",
       doc_text(R"({"id":"a","title":"T","kind":{"warning":null},"status":"completed","channel":"none","read":false})"),
       true},
      {"enumeration wrong case",
       doc_text(R"({"id":"a","title":"T","kind":"Warning","status":"completed","channel":"none","read":false})"),
       false},
      {"enumeration object with value",
       doc_text(R"({"id":"a","title":"T","kind":{"info":1},"status":"completed","channel":"none","read":false})"),
       false},
      {"thirteenth key", doc_text(notice_text(R"("extra":1,)")), false},
      {"third key in repeat", doc_text(notice_text(R"("repeat":{"count":1,"lastAt":0,"x":1},)")), false},
      {"repeat positional", doc_text(notice_text(R"("repeat":[2,5],)")), true},
      {"version 2", doc_text("", R"("version":2,"dnd":false)"), false},
      {"version 1.0", doc_text("", R"("version":1.0,"dnd":false)"), false},
      {"dnd null", doc_text("", R"("version":1,"dnd":null)"), false},
      {"missing dnd", R"({"version":1,"history":[]})", false},
      {"count 0", doc_text(notice_text(R"("repeat":{"count":0,"lastAt":0},)")), false},
      {"count 2^53", doc_text(notice_text(R"("repeat":{"count":9007199254740992,"lastAt":0},)")), false},
      {"count 2^53-1", doc_text(notice_text(R"("repeat":{"count":9007199254740991,"lastAt":8640000000000000},)")),
       true},
      {"lastAt too late", doc_text(notice_text(R"("repeat":{"count":1,"lastAt":8640000000000001},)")), false},
      {"negative count", doc_text(notice_text(R"("repeat":{"count":-1,"lastAt":0},)")), false},
      {"repeat on operation",
       doc_text(
           R"({"repeat":{"count":1,"lastAt":0},"id":"a","title":"T","kind":"operation","status":"running","channel":"none","read":false})"),
       false},
      {"blank id of spaces", doc_text(notice_text("", "   ")), false},
      {"blank id of U+3000", doc_text(notice_text("", ideo_space)), false},
      {"id of 256 bytes", doc_text(notice_text("", std::string(256, 'i'))), true},
      {"id of 257 bytes", doc_text(notice_text("", std::string(257, 'i'))), false},
      {"id of 85 three-byte characters", doc_text(notice_text("", id85)), true},
      {"id of 86 three-byte characters", doc_text(notice_text("", id86)), false},
      {"ids differing by a space", doc_text(notice_text("", "a") + "," + notice_text("", "a ")), true},
      {"repeated id", doc_text(notice_text("", "a") + "," + notice_text("", "a")), false},
      {"blank body", doc_text(notice_text(R"("body":"  ",)")), true},
      {"body of 16385 bytes", doc_text(notice_text(R"("body":")" + std::string(16385, 'b') + R"(",)")), false},
      {"info running",
       doc_text(R"({"id":"a","title":"T","kind":"info","status":"running","channel":"none","read":false})"), false},
      {"error completed",
       doc_text(R"({"id":"a","title":"T","kind":"error","status":"completed","channel":"none","read":false})"), false},
      {"error failed",
       doc_text(R"({"id":"a","title":"T","kind":"error","status":"failed","channel":"none","read":false})"), true},
      {"success with progress", doc_text(notice_text(R"("progress":0,)")), false},
      {"operation progress 100",
       doc_text(
           R"({"id":"a","title":"T","kind":"operation","status":"cancelled","channel":"none","progress":100,"read":false})"),
       true},
      {"operation progress 100.5",
       doc_text(
           R"({"id":"a","title":"T","kind":"operation","status":"running","channel":"none","progress":100.5,"read":false})"),
       false},
      {"operation progress -0.5",
       doc_text(
           R"({"id":"a","title":"T","kind":"operation","status":"running","channel":"none","progress":-0.5,"read":false})"),
       false},
      {"duration at its limit", doc_text(notice_text(R"("duration":2147483647,)")), true},
      {"duration beyond", doc_text(notice_text(R"("duration":2147483647.5,)")), false},
      {"blank title",
       doc_text(R"({"id":"a","title":" ","kind":"info","status":"completed","channel":"none","read":false})"), false},
      {"cancellable null", doc_text(notice_text(R"("cancellable":null,"actionable":false,)")), true},
      {"read null",
       doc_text(R"({"id":"a","title":"T","kind":"info","status":"completed","channel":"none","read":null})"), false},
      {"lone surrogate", doc_text(notice_text(R"("body":"\ud800",)")), false},
      {"surrogate pair", doc_text(notice_text(R"("body":"\ud83d\ude00",)")), true},
      {"raw control character", doc_text(notice_text("\"body\":\"a\x01\",")), false},
      {"repeated member", R"({"version":1,"dnd":false,"dnd":true,"history":[]})", false},
  };
  // Each case's name is printed on failure, since the texts alone are long and alike.
  for (const auto& c : cases) EXPECT_EQ(accepted(c.text), c.ok) << c.name;
}

// 1000 notices are the most a document may hold; the 1001st makes the whole history invalid.
TEST(HistoryDocument, AtMostThousandNotices) {
  nc::Document d;
  for (int i = 0; i < 1000; ++i) d.history.push_back(qv::test::notice("n" + std::to_string(i)));
  EXPECT_TRUE(nc::validate_document(d));
  d.history.push_back(qv::test::notice("last"));
  EXPECT_EQ(nc::validate_document(d).error(), nc::NoticeError::InvalidHistory);
}

TEST(HistoryDocument, WriterForm) {
  nc::Document d;
  nc::Notice a;
  a.id = "a";
  a.title = "q\"\\/\x7F\xD0\xAF";
  a.kind = nc::NoticeKind::Operation;
  a.status = nc::NoticeStatus::Running;
  a.progress = 50;
  a.duration = 0.000001;
  a.cancellable = false;
  nc::Notice b;
  b.repeat = nc::Repeat{3, 1700000000000};
  b.id = "b";
  b.title = "t";
  b.body = std::string("\b\t\n\f\r\x01\x1f", 7);
  b.read = true;
  d.history = {a, b};
  EXPECT_EQ(nc::encode_document(d),
            R"({"version":1,"dnd":false,"history":[)"
            R"({"id":"a","title":"q\"\\/)"
            "\x7F\xD0\xAF"
            R"(","body":null,"kind":"operation","status":"running",)"
            R"("channel":"in-app","progress":50.0,"duration":1e-6,"cancellable":false,"actionable":null,"read":false},)"
            R"({"repeat":{"count":3,"lastAt":1700000000000},"id":"b","title":"t","body":"\b\t\n\f\r\u0001\u001f",)"
            R"("kind":"info","status":"completed","channel":"in-app","progress":null,"duration":null,)"
            R"("cancellable":null,"actionable":null,"read":true}]})");
  // The written text reads back as the same document.
  auto again = nc::read_document(*qv::json::parse_strict(nc::encode_document(d)));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, d);
}

// Whole numbers gain ".0"; in these cases the plain form holds from 0.00001 up to 1e15, while
// 0.000001 and 1e16 switch to exponent form, and 33.333333333333336 keeps the digits a double
// needs to read back unchanged.
TEST(HistoryDocument, FloatText) {
  const std::pair<double, const char*> cases[] = {
      {50, "50.0"},         {0, "0.0"},
      {100.5, "100.5"},     {0.1, "0.1"},
      {0.00001, "0.00001"}, {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},   {2147483647, "2147483647.0"},
      {1e16, "1e16"},       {1e15, "1000000000000000.0"},
      {-2.5, "-2.5"},       {33.333333333333336, "33.333333333333336"},
  };
  for (auto [v, text] : cases) EXPECT_EQ(nc::format_float(v), text) << v;
}

// Each test starts from an empty directory under QV_TEST_TMP, so leftovers from an earlier test
// cannot be loaded.
class LoadHistory : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::path(std::getenv("QV_TEST_TMP")) / "load";
  std::filesystem::path path = dir / "history.json";
  void SetUp() override {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  // Writes the bytes, loads them, then checks the file still holds the same bytes, so loading
  // never rewrites or repairs it.
  std::expected<nc::Document, nc::NoticeError> load_bytes(const std::string& bytes) {
    qv::test::write_all(path, bytes);
    auto r = nc::load_history(path);
    EXPECT_EQ(qv::test::slurp(path), bytes) << "the loader never writes";
    return r;
  }
};

// A missing file loads as the empty document without creating it, an empty file is invalid, and a
// directory at the path is a storage fault rather than invalid content.
TEST_F(LoadHistory, MissingEmptyAndDirectory) {
  auto missing = nc::load_history(path);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, nc::empty_document());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(load_bytes("").error(), nc::NoticeError::InvalidHistory);
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(nc::load_history(path).error(), nc::NoticeError::StorageUnavailable);
}

// The cap includes its limit: a document of exactly kMaxHistoryBytes loads, while one more byte
// fails even when it is only a newline or all spaces.
TEST_F(LoadHistory, SizeCap) {
  auto exact = nc::encode_document(qv::test::document_of_size(nc::kMaxHistoryBytes));
  ASSERT_EQ(exact.size(), nc::kMaxHistoryBytes);
  EXPECT_TRUE(load_bytes(exact));
  EXPECT_EQ(load_bytes(exact + "\n").error(), nc::NoticeError::InvalidHistory);
  EXPECT_EQ(load_bytes(std::string(nc::kMaxHistoryBytes + 1, ' ')).error(), nc::NoticeError::InvalidHistory);
}

// Spaces, tabs, CR and LF may surround the document; a form feed, a byte-order mark, trailing
// text, a second document or a body with a malformed byte sequence make it invalid.
TEST_F(LoadHistory, SurroundingBytes) {
  const std::string doc = doc_text(notice_text());
  EXPECT_TRUE(load_bytes(doc + "\n"));
  EXPECT_TRUE(load_bytes(" \t\r\n" + doc + " \r\n"));
  EXPECT_EQ(load_bytes(doc + "x").error(), nc::NoticeError::InvalidHistory);
  EXPECT_EQ(load_bytes(doc + doc).error(), nc::NoticeError::InvalidHistory);
  EXPECT_EQ(load_bytes("\xEF\xBB\xBF" + doc).error(), nc::NoticeError::InvalidHistory);
  EXPECT_EQ(load_bytes(doc + "\f").error(), nc::NoticeError::InvalidHistory);
  EXPECT_EQ(load_bytes(doc_text(notice_text(R"("body":")"
                                            "\xC3\x28"
                                            R"(",)")))
                .error(),
            nc::NoticeError::InvalidHistory);
}

// A running operation comes back interrupted and unread with its progress kept; cancelled and
// completed ones keep their status and read flag.
TEST_F(LoadHistory, RunningOperationsComeBackInterrupted) {
  auto r = load_bytes(doc_text(
      R"({"id":"r","title":"T","kind":"operation","status":"running","channel":"none","progress":40,"read":true},)"
      R"({"id":"c","title":"T","kind":"operation","status":"cancelled","channel":"none","read":true},)"
      R"({"id":"d","title":"T","kind":"operation","status":"completed","channel":"none","read":true})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->history[0].status, nc::NoticeStatus::Interrupted);
  EXPECT_FALSE(r->history[0].read);
  EXPECT_EQ(r->history[0].progress, 40);
  EXPECT_EQ(r->history[1].status, nc::NoticeStatus::Cancelled);
  EXPECT_TRUE(r->history[1].read);
  EXPECT_EQ(r->history[2].status, nc::NoticeStatus::Completed);
  EXPECT_TRUE(r->history[2].read);
}

// Lookups compare ids byte for byte, so a different case, a leading space or an empty id find
// nothing; here delivered_ids gives both ids.
TEST(HistoryDocument, LookupsCompareBytes) {
  std::vector<nc::Notice> history{qv::test::notice("Abc"), qv::test::notice("x")};
  EXPECT_TRUE(nc::find_notice(history, "Abc"));
  EXPECT_FALSE(nc::find_notice(history, "abc"));
  EXPECT_FALSE(nc::find_notice(history, " Abc"));
  EXPECT_FALSE(nc::find_notice(history, ""));
  EXPECT_EQ(nc::delivered_ids(history), (std::set<std::string, std::less<>>{"Abc", "x"}));
}

}  // namespace
