// Every save of the program's files must survive a power cut once it answered
// success: after the rename that puts the new file in place, the directory
// holding it is flushed. Watched on the real system calls with strace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

struct Save {
  const char* kind;
  const char* file;  // what the save puts in place
};

class DurableSave : public ::testing::TestWithParam<Save> {};

std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST_P(DurableSave, FlushesTheDirectoryAfterTheRename) {
  const fs::path dir = fs::path(env_or_empty("QV_TEST_TMP")) / GetParam().kind;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path trace = dir.string() + ".strace";
  auto run =
      run_process({"strace", "-f", "-y", "-qq", "-o", trace.string(), "-e",
                   "trace=rename,renameat,renameat2,fsync,fdatasync", QV_ONE_SAVE, GetParam().kind, dir.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ASSERT_TRUE(fs::exists(dir / GetParam().file));

  // strace -y shows a descriptor with its path: fsync(4</tmp/…/dir>)   = 0.
  const std::string target = "\"" + (dir / GetParam().file).string() + "\"";
  const std::string dir_sync = "<" + dir.string() + ">)";
  auto lines = lines_of(trace);
  bool renamed = false, flushed = false;
  for (const auto& line : lines) {
    if (line.find("rename") != std::string::npos && line.find(target) != std::string::npos && line.ends_with("= 0"))
      renamed = true;
    else if (renamed && line.find("fsync(") != std::string::npos && line.find(dir_sync) != std::string::npos &&
             line.ends_with("= 0"))
      flushed = true;
  }
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  EXPECT_TRUE(renamed) << all;
  EXPECT_TRUE(flushed) << "no flush of the directory after the rename:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(Saves, DurableSave,
                         ::testing::Values(Save{"history", "history.json"}, Save{"appearance", "appearance.json"},
                                           Save{"atomic", "known_hosts.json"}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
}  // namespace qv::test
