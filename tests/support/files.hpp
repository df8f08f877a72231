#pragma once
// Small file chores of tests.
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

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

// While it lives, a write that would make a file of this process larger than
// `bytes` fails with EFBIG (instead of raising SIGXFSZ): a full disk's stand-in.
// The limit holds for every thread; use it where the test runs alone.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited{bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  void (*old_handler_)(int);
};

}  // namespace qv::test
