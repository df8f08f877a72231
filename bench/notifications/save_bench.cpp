// Time per `save` of a history near the 1 MiB cap, against writing the same
// bytes with a plain write + fsync + rename, interleaved in one run.
//   qv-bench-notification-save [DIR] [ROUNDS]   (DIR defaults to ./bench-notifications, on the disk to measure)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "notification_cards/history_store.hpp"
#include "support/history_fixtures.hpp"

namespace nc = qv::notification_cards;
using Clock = std::chrono::steady_clock;

namespace {

// Baseline write: writes the whole text to plain.tmp, fsyncs it, closes it and renames it over
// plain.json. It returns false on a failed open, a short write, a failed fsync or a failed rename.
// O_TRUNC makes each round start from an empty temporary file.
bool plain_write(const std::filesystem::path& dir, const std::string& bytes) {
  auto tmp = dir / "plain.tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // The rename is attempted only after the write and fsync succeeded, so a failed round never
  // replaces plain.json.
  return ok && ::rename(tmp.c_str(), (dir / "plain.json").c_str()) == 0;
}

// Upper middle element of a sorted copy; with 40 rounds this is index 20.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double mean(const std::vector<double>& v) {
  return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

}  // namespace

int main(int argc, char** argv) {
  // The directory is wiped at start and at the end, so it must hold nothing else. Its default is
  // relative to the working directory.
  std::filesystem::path root = argc > 1 ? argv[1] : "bench-notifications";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 40;
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "plain");
  // The store's file sits under plugin/ and the baseline under plain/, in the same root, so both
  // land on the disk being measured.
  auto host = nc::open_history_store(root / "plugin" / "history.json");
  if (!host) {
    std::fprintf(stderr, "store: %s\n", std::string(nc::error_text(host.error())).c_str());
    return 1;
  }
  // Two documents near the cap, so every save really changes the file.
  const nc::Document docs[] = {qv::test::document_of_size(1'048'000, 'a'), qv::test::document_of_size(1'048'000, 'b')};
  const std::string texts[] = {nc::encode_document(docs[0]), nc::encode_document(docs[1])};

  std::vector<double> save_ms, plain_ms;
  // Two extra iterations are timed but then dropped by the continue below, so each vector ends
  // with exactly `rounds` samples.
  for (int i = 0; i < rounds + 2; ++i) {
    // Even iterations write document 'a' and odd ones 'b', so every write differs from what is on
    // disk.
    const auto& doc = docs[i % 2];
    // Alternate which goes first, so neither always follows the other's flush.
    double save_time = 0, plain_time = 0;
    for (int k = 0; k < 2; ++k) {
      auto t0 = Clock::now();
      // On even i the store's save goes first; on odd i the plain write does. For example, i=3,
      // k=0 gives (true)==(false), the plain write.
      if ((k == 0) == (i % 2 == 0)) {
        // Each save passes the store's current revision. Any failure ends the run with status 1.
        if (!nc::store_document(*host, host->revision, doc)) return 1;
        save_time = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      } else {
        if (!plain_write(root / "plain", texts[i % 2])) return 1;
        plain_time = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      }
    }
    if (i < 2) continue;  // warm-up
    save_ms.push_back(save_time);
    plain_ms.push_back(plain_time);
  }
  // Sizes are read once, after the last write, and reported as bytes per save.
  auto saved_size = std::filesystem::file_size(root / "plugin" / "history.json");
  auto plain_size = std::filesystem::file_size(root / "plain" / "plain.json");
  std::printf("rounds: %d, document: %zu bytes\n", rounds, texts[0].size());
  std::printf("save  : median %.2f ms, mean %.2f ms, %ju bytes written per save\n", median(save_ms), mean(save_ms),
              static_cast<std::uintmax_t>(saved_size));
  std::printf("plain : median %.2f ms, mean %.2f ms, %ju bytes written per write\n", median(plain_ms), mean(plain_ms),
              static_cast<std::uintmax_t>(plain_size));
  std::printf("ratio save/plain (median): %.2f (target at most 1.3)\n", median(save_ms) / median(plain_ms));
  std::filesystem::remove_all(root);
  return 0;
}
