#include "state/appearance_file.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

const std::string kValid =
    R"({"version":0,"brand":"x","theme":"system","motion":"full","resolvedTheme":"dark","language":"ru-RU","windowBackground":"#0a0B0c"})";

struct AppearanceFileTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = test::temp_dir("appearance") / ::testing::UnitTest::GetInstance()->current_test_info()->name() /
          "com.tolvanu.quorvel";
    fs::remove_all(dir.parent_path());
  }
  fs::path file(const char* name) const { return dir / name; }
  static std::string slurp(const fs::path& p) { return test::slurp(p); }
  void put(const char* name, std::string_view bytes) const { test::write_file(dir / name, bytes); }
  // A valid snapshot with some members replaced by raw JSON values (an empty value leaves the member out).
  using Overrides = std::initializer_list<std::pair<std::string_view, std::string_view>>;
  static std::string snap(Overrides overrides) {
    std::string out = "{";
    const std::pair<std::string_view, std::string_view> base[] = {{"version", "1"},
                                                                  {"brand", R"("toffee")"},
                                                                  {"theme", R"("system")"},
                                                                  {"motion", R"("system")"},
                                                                  {"resolvedTheme", R"("light")"},
                                                                  {"language", R"("ru")"},
                                                                  {"windowBackground", R"("#FBF6F0")"}};
    for (auto [k, v] : base) {
      for (auto [ok, ov] : overrides)
        if (ok == k) v = ov;
      if (v.empty()) continue;
      if (out.size() > 1) out += ",";
      out += "\"" + std::string(k) + "\":" + std::string(v);
    }
    return out + "}";
  }
  static std::string with(std::string_view key, std::string_view value) { return snap({{key, value}}); }
};

TEST_F(AppearanceFileTest, SavesTheTextByteForByte) {
  ASSERT_TRUE(save_appearance_file(dir, kValid));
  EXPECT_EQ(slurp(file("appearance.json")), kValid);
  EXPECT_FALSE(fs::exists(file("appearance.json.tmp")));
  // Unknown keys, "chosen" of any form and blanks stay as the page sent them.
  std::string other = "{ \"chosen\": 5, \"x\": [1, {\"y\": null}],\n" + with("", "").substr(1) + "\n";
  ASSERT_TRUE(save_appearance_file(dir, other));
  EXPECT_EQ(slurp(file("appearance.json")), other);
}

TEST_F(AppearanceFileTest, SizeCapIsInclusive) {
  std::string exact = kValid + std::string(4096 - kValid.size(), ' ');
  ASSERT_EQ(exact.size(), 4096u);
  ASSERT_TRUE(save_appearance_file(dir, exact));
  std::string over = exact + " ";
  auto r = save_appearance_file(dir, over);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            (AppearanceFileError{AppearanceFileError::Kind::InvalidData, "не снимок внешнего вида Vek Brand"}));
  EXPECT_EQ(slurp(file("appearance.json")), exact);
  EXPECT_EQ(read_appearance_file(file("appearance.json")), exact);
  put("appearance.json", over);
  EXPECT_EQ(read_appearance_file(file("appearance.json")), std::nullopt);
}

TEST_F(AppearanceFileTest, InvalidSnapshotsWriteNothing) {
  const std::string invalid[] = {
      with("brand", R"("")"),
      with("brand", ""),
      with("brand", "null"),
      with("version", ""),
      with("version", "null"),
      with("version", "-1"),
      with("version", "4294967296"),
      with("version", "1.0"),
      with("version", R"("1")"),
      with("language", R"("de")"),
      with("language", R"("english")"),
      with("language", R"("rus")"),
      with("language", R"("r")"),
      with("language", R"("")"),
      with("language", R"("-ru")"),
      with("windowBackground", R"("#12345")"),
      with("windowBackground", R"("123456#")"),
      with("windowBackground", R"("#12345G")"),
      with("windowBackground", R"("#1234567")"),
      with("theme", R"("Dark")"),
      with("resolvedTheme", R"("system")"),
      with("motion", ""),
      with("motion", "1"),
      with("brand", R"(["x"])"),
      with("", "") + " x",
      R"({"version":1,"version":1})",
      "[]",
      "",
      "null",
      R"({"version":1,"brand":"x","brand":"y","theme":"system","motion":"full","resolvedTheme":"dark","language":"ru","windowBackground":"#000000"})",
  };
  for (const auto& text : invalid) {
    auto r = save_appearance_file(dir, text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().kind, AppearanceFileError::Kind::InvalidData) << text;
    EXPECT_EQ(r.error().text, "не снимок внешнего вида Vek Brand");
  }
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(save_appearance_file(dir, with("version", "4294967295")));
}

TEST_F(AppearanceFileTest, LanguageTagsThatPass) {
  for (const char* tag : {"RU", "en-GB", "ru_RU.UTF-8", "ru_", "system", "eN.x"}) {
    auto text = with("language", std::string("\"") + tag + "\"");
    EXPECT_TRUE(save_appearance_file(dir, text)) << tag;
  }
}

TEST_F(AppearanceFileTest, FileSystemFailuresKeepTheOldSnapshot) {
  // appearance.json is a directory: the rename fails, the directory stays, no temporary file is left.
  fs::create_directories(file("appearance.json") / "inside");
  auto r = save_appearance_file(dir, kValid);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (AppearanceFileError{AppearanceFileError::Kind::Io, "Is a directory (os error 21)"}));
  EXPECT_TRUE(fs::is_directory(file("appearance.json") / "inside"));
  EXPECT_FALSE(fs::exists(file("appearance.json.tmp")));
  EXPECT_EQ(read_appearance_file(file("appearance.json")), std::nullopt);
  fs::remove_all(file("appearance.json"));

  // The temporary name is taken by a directory: the write fails, the snapshot is unchanged.
  ASSERT_TRUE(save_appearance_file(dir, kValid));
  fs::create_directories(file("appearance.json.tmp"));
  r = save_appearance_file(dir, with("", ""));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppearanceFileError::Kind::Io);
  EXPECT_EQ(slurp(file("appearance.json")), kValid);
  fs::remove_all(file("appearance.json.tmp"));

  // A full disk: the write fails and takes its temporary file with it.
  {
    test::FileSizeLimit full_disk(16);
    r = save_appearance_file(dir, with("", ""));
  }
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (AppearanceFileError{AppearanceFileError::Kind::Io, "File too large (os error 27)"}));
  EXPECT_EQ(slurp(file("appearance.json")), kValid);
  EXPECT_FALSE(fs::exists(file("appearance.json.tmp")));

  // The configuration directory's place is taken by a file.
  fs::remove_all(dir);
  fs::create_directories(dir.parent_path());
  std::ofstream(dir) << "x";
  r = save_appearance_file(dir, kValid);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppearanceFileError::Kind::Io);
  EXPECT_EQ(slurp(dir), "x");
}

TEST_F(AppearanceFileTest, ReadingGivesNothingForUnusableFiles) {
  EXPECT_EQ(read_appearance_file(file("appearance.json")), std::nullopt);
  put("appearance.json", "");
  EXPECT_EQ(read_appearance_file(file("appearance.json")), "");
  fs::remove(file("appearance.json"));
  fs::create_directories(file("appearance.json"));
  EXPECT_EQ(read_appearance_file(file("appearance.json")), std::nullopt);
}

std::string look_text(const WindowAppearance& w) {
  return std::string(w.dark ? "dark" : "light") + " " + std::string(word(w.language)) + " " +
         std::string(word(w.brand)) + " " + std::string(word(w.theme)) + " " + std::string(word(w.motion)) + " " +
         colour_text(w.background);
}

TEST_F(AppearanceFileTest, WindowLook) {
  struct Case {
    std::string snapshot;  // empty: no file
    DesktopTheme desktop;
    std::optional<std::string> locale;
    const char* look;
  } cases[] = {
      {"", DesktopTheme::Unknown, std::nullopt, "light en toffee system system #FBF6F0"},
      {"", DesktopTheme::Dark, "ru_RU.UTF-8", "dark ru toffee system system #17100B"},
      {"", DesktopTheme::Light, "rus", "light en toffee system system #FBF6F0"},
      {snap({{"resolvedTheme", R"("dark")"}, {"windowBackground", R"("#202020")"}}), DesktopTheme::Dark, std::nullopt,
       "dark ru toffee system system #202020"},
      {snap({{"resolvedTheme", R"("dark")"}, {"windowBackground", R"("#202020")"}}), DesktopTheme::Light, std::nullopt,
       "light ru toffee system system #FBF6F0"},
      {snap({{"resolvedTheme", R"("dark")"}, {"windowBackground", R"("#202020")"}}), DesktopTheme::Unknown,
       std::nullopt, "dark ru toffee system system #202020"},
      {with("brand", R"("sunset")"), DesktopTheme::Dark, std::nullopt, "dark ru toffee system system #17100B"},
      {with("brand", R"("forest")"), DesktopTheme::Unknown, std::nullopt, "light ru forest system system #FBF6F0"},
      {with("theme", R"("dark")"), DesktopTheme::Light, std::nullopt, "dark ru toffee dark system #17100B"},
      {snap({{"theme", R"("light")"}, {"resolvedTheme", R"("dark")"}, {"windowBackground", R"("#202020")"}}),
       DesktopTheme::Dark, std::nullopt, "light ru toffee light system #FBF6F0"},
      {with("language", R"("EN-gb")"), DesktopTheme::Unknown, "ru", "light en toffee system system #FBF6F0"},
      {with("language", R"("system")"), DesktopTheme::Unknown, "RU.koi8", "light ru toffee system system #FBF6F0"},
      {with("motion", R"("reduced")"), DesktopTheme::Unknown, std::nullopt, "light ru toffee system reduced #FBF6F0"},
      // Not a current snapshot (no version): every key counts as absent.
      {snap({{"version", ""}, {"brand", R"("forest")"}, {"language", R"("en")"}}), DesktopTheme::Unknown, "ru",
       "light ru toffee system system #FBF6F0"},
      {std::string(5000, ' '), DesktopTheme::Unknown, std::nullopt, "light en toffee system system #FBF6F0"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    if (!c.snapshot.empty()) put("appearance.json", c.snapshot);
    EXPECT_EQ(look_text(window_appearance(dir, AppearanceHint{c.desktop, c.locale})), c.look) << c.snapshot;
  }
}

TEST_F(AppearanceFileTest, MigratesThePreviousFormat) {
  struct Case {
    std::string previous;
    DesktopTheme main_theme;
    const char* snapshot;
  } cases[] = {
      {R"({"style":"terminal","brand":"forest","theme":"dark","language":"en"})", DesktopTheme::Unknown,
       R"({"brand":"forest","language":"en","motion":"system","resolvedTheme":"dark","theme":"dark","version":1,"windowBackground":"#10130E"})"},
      {R"({"style":"terminal","brand":"cocoa","theme":"dark","motion":"reduced","language":"en"})", DesktopTheme::Light,
       R"({"brand":"cocoa","language":"en","motion":"reduced","resolvedTheme":"dark","theme":"dark","version":1,"windowBackground":"#161210"})"},
      {"{}", DesktopTheme::Unknown,
       R"({"brand":"toffee","language":"ru","motion":"system","resolvedTheme":"light","theme":"system","version":1,"windowBackground":"#FBF6F0"})"},
      {"{}", DesktopTheme::Dark,
       R"({"brand":"toffee","language":"ru","motion":"system","resolvedTheme":"dark","theme":"system","version":1,"windowBackground":"#17100B"})"},
      {R"({"brand":"sunset","theme":"light"})", DesktopTheme::Dark,
       R"({"brand":"toffee","language":"ru","motion":"system","resolvedTheme":"light","theme":"light","version":1,"windowBackground":"#FBF6F0"})"},
      {R"({"style":"x","brand":"y","theme":"blue","motion":"z","language":"de"})", DesktopTheme::Dark,
       R"({"brand":"toffee","language":"ru","motion":"system","resolvedTheme":"dark","theme":"system","version":1,"windowBackground":"#17100B"})"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    put("appearance.json", c.previous);
    ::testing::internal::CaptureStderr();
    migrate_previous_appearance(dir, c.main_theme);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(slurp(file("appearance.json")), c.snapshot) << c.previous;
    EXPECT_EQ(slurp(file("appearance-previous.json")), c.previous);
    // A converted file is current: a second run changes nothing.
    migrate_previous_appearance(dir, DesktopTheme::Dark);
    EXPECT_EQ(slurp(file("appearance.json")), c.snapshot);
  }
}

TEST_F(AppearanceFileTest, LeavesOtherFilesAlone) {
  const std::string untouched[] = {
      R"({"version":null})",
      R"({"version":0,"brand":"x"})",
      R"(["terminal"])",
      "not json",
      "",
      "null",
      R"({"theme":"dark","theme":"light"})",
      "{} x",
      "{}" + std::string(4096, ' '),
  };
  for (const auto& text : untouched) {
    fs::remove_all(dir);
    put("appearance.json", text);
    ::testing::internal::CaptureStderr();
    migrate_previous_appearance(dir, DesktopTheme::Unknown);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << text;
    EXPECT_EQ(slurp(file("appearance.json")), text);
    EXPECT_FALSE(fs::exists(file("appearance-previous.json"))) << text;
  }
  fs::remove_all(dir);
  migrate_previous_appearance(dir, DesktopTheme::Unknown);
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(AppearanceFileTest, FailedConversionIsReportedAndLosesNothing) {
  const std::string previous = R"({"brand":"cocoa"})";
  // The old bytes cannot be kept: nothing is converted.
  put("appearance.json", previous);
  fs::create_directories(file("appearance-previous.json") / "inside");
  ::testing::internal::CaptureStderr();
  migrate_previous_appearance(dir, DesktopTheme::Unknown);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "выбор прежней версии не перенесён: Is a directory (os error 21)\n");
  EXPECT_EQ(slurp(file("appearance.json")), previous);
  fs::remove_all(file("appearance-previous.json"));

  // The new snapshot cannot be saved: the old bytes are kept in both files and the next start tries again.
  fs::create_directories(file("appearance.json.tmp"));
  ::testing::internal::CaptureStderr();
  migrate_previous_appearance(dir, DesktopTheme::Unknown);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "выбор прежней версии не перенесён: Is a directory (os error 21)\n");
  EXPECT_EQ(slurp(file("appearance.json")), previous);
  EXPECT_EQ(slurp(file("appearance-previous.json")), previous);
  fs::remove_all(file("appearance.json.tmp"));
  migrate_previous_appearance(dir, DesktopTheme::Unknown);
  EXPECT_EQ(parse_appearance_snapshot(slurp(file("appearance.json")))->brand, "cocoa");
}

}  // namespace
}  // namespace qv
