#pragma once
// Small file chores of tests.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace qv::test {

// The whole file, or "" when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates or replaces the file (and its directory) with exactly `bytes`.
inline void write_file(const std::filesystem::path& p, std::string_view bytes, unsigned mode = 0644) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  ::chmod(p.c_str(), mode);
}

// A directory of this name in the test's temporary directory (QV_TEST_TMP), created.
inline std::filesystem::path temp_dir(std::string_view name) {
  const char* tmp = std::getenv("QV_TEST_TMP");
  std::filesystem::path d = std::filesystem::path(tmp ? tmp : "/tmp") / name;
  std::filesystem::create_directories(d);
  return d;
}

}  // namespace qv::test
