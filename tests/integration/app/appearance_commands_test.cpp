// get_appearance and save_appearance through quorvel-call, over real files in
// the test's own configuration directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "json/json.hpp"
#include "json/writer.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace qv {
namespace {

namespace fs = std::filesystem;

const std::string kSnapshot =
    R"({"version":1,"brand":"cocoa","theme":"dark","motion":"full","resolvedTheme":"dark","language":"en",)"
    R"("windowBackground":"#161210","chosen":["brand","theme","style"]})";

struct AppearanceCommands : ::testing::Test {
  fs::path config_home, dir;

  void SetUp() override {
    config_home = test::temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name()) / "config";
    fs::remove_all(config_home.parent_path());
    dir = config_home / "com.tolvanu.quorvel";
  }

  test::ProcessResult call(std::vector<std::string> args, std::string input = {}) const {
    args.insert(args.begin(), test::env_or_empty("QV_CALL"));
    test::ProcessOptions o;
    o.input = std::move(input);
    o.env["XDG_CONFIG_HOME"] = config_home.string();
    return test::run_process(args, o);
  }
  static std::string save_args(std::string_view snapshot) {
    Json a = Json::object();
    a["json"] = snapshot;
    return json::to_compact(a);
  }
  fs::path file(const char* name) const { return dir / name; }
  static std::string slurp(const fs::path& p) { return test::slurp(p); }
  void put(const char* name, std::string_view bytes) const { test::write_file(dir / name, bytes); }
};

TEST_F(AppearanceCommands, FreshStartAnswersNullAndWritesNothing) {
  auto r = call({"get_appearance", "{}"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(config_home));
}

TEST_F(AppearanceCommands, SaveThenGetInOneProcessAndAcrossProcesses) {
  put("appearance-previous.json", R"({"brand":"forest"})");
  std::string input =
      "main save_appearance " + save_args(kSnapshot) + "\nmain get_appearance {}\n" + "tray-panel get_appearance\n";
  auto r = call({"-"}, input);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"ok\":true,\"value\":null}\n"
            "{\"ok\":true,\"value\":{\"brand\":\"cocoa\",\"theme\":\"dark\"}}\n"
            "{\"ok\":true,\"value\":{\"brand\":\"cocoa\",\"theme\":\"dark\"}}\n");
  EXPECT_EQ(slurp(file("appearance.json")), kSnapshot);
  EXPECT_FALSE(fs::exists(file("appearance.json.tmp")));
  EXPECT_FALSE(fs::exists(file("appearance-previous.json")));  // removed by the successful save

  auto later = call({"get_appearance", "{}"});
  EXPECT_EQ(later.out, "{\"ok\":true,\"value\":{\"brand\":\"cocoa\",\"theme\":\"dark\"}}\n");
  EXPECT_EQ(later.err, "");
}

TEST_F(AppearanceCommands, ChosenListDecidesWhatIsAnswered) {
  struct Case {
    std::string snapshot, previous, value;
  } cases[] = {
      {R"({"version":1,"language":"en","chosen":["language"]})", "", R"({"language":"en"})"},
      // A chosen field the snapshot does not set is answered with its default.
      {R"({"version":1,"chosen":["motion","brand"]})", "", R"({"brand":"toffee","motion":"system"})"},
      {R"({"version":1,"style":"terminal","chosen":["style"]})", "", "null"},
      {R"({"version":1,"brand":"cocoa"})", R"({"theme":"light","style":"graphite"})",
       R"({"style":"graphite","brand":"toffee","theme":"light","motion":"system","language":"ru"})"},
      {R"({"version":1,"chosen":"brand"})", "", "null"},
      {R"(["terminal","forest"])", "", "null"},
      {"not json", R"(["terminal","forest"])",
       R"({"style":"terminal","brand":"forest","theme":"system","motion":"system","language":"ru"})"},
      {"", R"({"brand":"forest"} trailing)", "null"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    if (!c.snapshot.empty()) put("appearance.json", c.snapshot);
    if (!c.previous.empty()) put("appearance-previous.json", c.previous);
    auto r = call({"get_appearance", "{}"});
    EXPECT_EQ(r.out, "{\"ok\":true,\"value\":" + c.value + "}\n") << c.snapshot;
  }
}

TEST_F(AppearanceCommands, OversizedSnapshotIsRefusedAndIgnored) {
  ASSERT_EQ(call({"save_appearance", save_args(kSnapshot)}).exit_code, 0);
  std::string big = kSnapshot + std::string(4097 - kSnapshot.size(), ' ');
  auto r = call({"save_appearance", save_args(big)});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "{\"ok\":false,\"error\":{\"code\":\"APPEARANCE_CORRUPTED\",\"message\":\"не снимок внешнего вида Vek "
            "Brand\"}}\n");
  EXPECT_EQ(slurp(file("appearance.json")), kSnapshot);

  std::string exact = kSnapshot + std::string(4096 - kSnapshot.size(), ' ');
  ASSERT_EQ(call({"save_appearance", save_args(exact)}).exit_code, 0);
  EXPECT_EQ(slurp(file("appearance.json")), exact);

  put("appearance.json", big);  // a file of 4,097 bytes counts as absent
  EXPECT_EQ(call({"get_appearance", "{}"}).out, "{\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(slurp(file("appearance.json")), big);
}

TEST_F(AppearanceCommands, InvalidSnapshotKeepsTheStoredOne) {
  ASSERT_EQ(call({"save_appearance", save_args(kSnapshot)}).exit_code, 0);
  put("appearance-previous.json", "{}");
  auto r = call({"save_appearance", save_args(R"({"version":1,"brand":""})")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("APPEARANCE_CORRUPTED"), std::string::npos);
  EXPECT_EQ(slurp(file("appearance.json")), kSnapshot);
  EXPECT_TRUE(fs::exists(file("appearance-previous.json")));  // a failed save deletes nothing
}

TEST_F(AppearanceCommands, DirectoryWhereTheSnapshotBelongs) {
  fs::create_directories(file("appearance.json") / "kept");
  auto r = call({"save_appearance", save_args(kSnapshot)});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out,
            "{\"ok\":false,\"error\":{\"code\":\"APPEARANCE_IO\",\"message\":\"Is a directory (os error 21)\"}}\n");
  EXPECT_TRUE(fs::is_directory(file("appearance.json") / "kept"));
  EXPECT_FALSE(fs::exists(file("appearance.json.tmp")));
  EXPECT_EQ(call({"get_appearance", "{}"}).out, "{\"ok\":true,\"value\":null}\n");
}

TEST_F(AppearanceCommands, DirectoryWherePreviousFileIsRemovedIsReported) {
  fs::create_directories(file("appearance-previous.json") / "kept");
  auto r = call({"save_appearance", save_args(kSnapshot)});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "{\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(r.err, "прежняя запись внешнего вида не убрана: Is a directory (os error 21)\n");
  EXPECT_TRUE(fs::is_directory(file("appearance-previous.json") / "kept"));
  EXPECT_EQ(slurp(file("appearance.json")), kSnapshot);
}

TEST_F(AppearanceCommands, PreviousFormatIsMigratedAtSetUp) {
  const std::string previous =
      R"({"style":"terminal","brand":"cocoa","theme":"dark","motion":"reduced","language":"en"})";
  put("appearance.json", previous);
  auto r = call({"get_appearance", "{}"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(slurp(file("appearance-previous.json")), previous);
  EXPECT_EQ(
      slurp(file("appearance.json")),
      R"({"brand":"cocoa","language":"en","motion":"reduced","resolvedTheme":"dark","theme":"dark","version":1,"windowBackground":"#161210"})");
  // The converted snapshot names no choices, so the kept previous file answers, style included.
  EXPECT_EQ(r.out,
            "{\"ok\":true,\"value\":{\"style\":\"terminal\",\"brand\":\"cocoa\",\"theme\":\"dark\",\"motion\":"
            "\"reduced\",\"language\":\"en\"}}\n");
  // The page's first save replaces the snapshot and drops the previous file.
  ASSERT_EQ(call({"save_appearance", save_args(kSnapshot)}).exit_code, 0);
  EXPECT_FALSE(fs::exists(file("appearance-previous.json")));
}

TEST_F(AppearanceCommands, FailedMigrationIsReportedAndTheStartGoesOn) {
  const std::string previous = R"({"brand":"sunset"})";
  put("appearance.json", previous);
  fs::create_directories(file("appearance-previous.json") / "kept");
  auto r = call({"get_appearance", "{}"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "выбор прежней версии не перенесён: Is a directory (os error 21)\n");
  EXPECT_EQ(slurp(file("appearance.json")), previous);
  EXPECT_EQ(r.out,
            "{\"ok\":true,\"value\":{\"style\":\"glass\",\"brand\":\"toffee\",\"theme\":\"system\",\"motion\":"
            "\"system\",\"language\":\"ru\"}}\n");
}

TEST_F(AppearanceCommands, OnlyTheMainWindowSaves) {
  for (const char* window : {"tray-panel", "Main", "main ", "server-example-org-22"}) {
    auto r = call({"--window", window, "save_appearance", save_args(kSnapshot)});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, std::string("{\"ok\":false,\"error\":{\"code\":\"COMMAND_NOT_FOR_PAGE\",\"message\":\"окно «") +
                         window + "» не может звать команды приложения\"}}\n");
  }
  EXPECT_FALSE(fs::exists(dir));
  // Arguments are read before the window check: a missing one is the shell's own error.
  auto r = call({"--window", "tray-panel", "save_appearance", "{}"});
  EXPECT_EQ(r.out, "{\"ok\":false,\"error\":\"command save_appearance missing required key json\"}\n");
  r = call({"save_appearance", R"({"json":5})"});
  EXPECT_EQ(r.out,
            "{\"ok\":false,\"error\":\"invalid args `json` for command `save_appearance`: invalid type: integer `5`, "
            "expected a string\"}\n");
}

}  // namespace
}  // namespace qv
