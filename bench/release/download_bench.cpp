// Download of a 60 MiB binary from the local HTTPS update site: our transfer
// (https_get, test trust anchors) against the curl command line on the same
// address, alternating in the same run. Each transfer runs in a child process
// so that its peak resident memory can be read from the kernel.
//   qv-bench-release-download DIR [ROUNDS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "release_channel/https_get.hpp"
#include "support/update_site.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double seconds;
  long peak_kib;
  bool ok;
};

// Runs `work` in a child; its time and its peak resident set.
template <class F>
Run in_child(F work) {
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  return {s, usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: qv-bench-release-download DIR [ROUNDS]\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::size_t size = 60u << 20;
  std::filesystem::remove_all(dir);
  setenv("QV_TEST_BINARY_DIR", QV_BUILD_DIR, 0);  // where the site program lives

  qv::test::UpdateSite site(dir);
  site.use();
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 2654435761u) >> 13);
  site.put("/bin/agent", body);
  body.clear();
  body.shrink_to_fit();
  const std::string url = site.url("/bin/agent");
  const std::string curl = "curl -sS -o /dev/null --fail --cacert '" + site.pki().ca.string() + "' '" + url + "'";

  // The baseline: the same child doing everything but the transfer.
  Run idle = in_child([] { return true; });

  std::vector<double> ours, theirs;
  long peak = 0, curl_peak = 0;
  for (int r = 0; r < rounds; ++r) {
    auto our_run = [&] {
      auto got = qv::https_get(url);
      return got && got->size() == size;
    };
    auto curl_run = [&] { return std::system(curl.c_str()) == 0; };
    // Alternate who goes first, so neither always gets the warm cache.
    Run a = r % 2 ? in_child(curl_run) : in_child(our_run);
    Run b = r % 2 ? in_child(our_run) : in_child(curl_run);
    const Run& o = r % 2 ? b : a;
    const Run& c = r % 2 ? a : b;
    if (!o.ok || !c.ok) {
      std::fprintf(stderr, "round %d failed (ours %d, curl %d)\n", r, o.ok, c.ok);
      return 1;
    }
    ours.push_back(o.seconds);
    theirs.push_back(c.seconds);
    peak = std::max(peak, o.peak_kib);
    curl_peak = std::max(curl_peak, c.peak_kib);
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  const double ours_rate = mib / median(ours), curl_rate = mib / median(theirs);
  std::printf("body %zu bytes, %d rounds\n", size, rounds);
  std::printf("ours  median %.3f s  %.0f MiB/s\n", median(ours), ours_rate);
  std::printf("curl  median %.3f s  %.0f MiB/s\n", median(theirs), curl_rate);
  std::printf("throughput ratio ours/curl %.2f\n", ours_rate / curl_rate);
  std::printf("peak RSS ours %.1f MiB (idle child %.1f MiB, body %.1f MiB; above idle %.2f x body)\n", peak / 1024.0,
              idle.peak_kib / 1024.0, mib, (peak - idle.peak_kib) / 1024.0 / mib);
  return 0;
}
