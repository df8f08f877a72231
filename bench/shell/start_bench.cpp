// Start to first frame and memory of the program's main window, against a
// minimal WebKitGTK program, in the same run (see bench/README.md).
//   qv-bench-shell-start [ROUNDS] [SETTLE_MS]
//   QVB_REFERENCE=<program> qv-bench-shell-start …   that program instead of the minimal one
//   QVB_MINIMAL_PAGE=<folder> qv-bench-shell-start …  the minimal program shows that folder's page
// Run it under Xvfb with a private session bus: tests/support/isolated.sh --x11.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

struct Program {
  std::string name;
  std::string path;
  // the page shows its window itself once it has rendered; the probe shows the other
  bool page_shows = false;
  // given to the program as its one argument when not empty
  std::string argument;
};

struct Sample {
  double linked_ms = 0;
  double looping_ms = 0;
  double loaded_ms = 0;
  double shown_ms = 0;
  double painted_ms = 0;
  double cpu_ms = 0;  // user + system time of the program and its web processes up to the first frame
  double pss_mib = 0;
  // Anonymous pages (heaps, stacks, JIT code): unlike PSS, not shifted by other
  // programs on the machine that map the same libraries.
  double anonymous_mib = 0;
  std::map<std::string, double> pss_by_process;  // MiB, summed per command name
  std::map<std::string, double> page_ms;         // the page's own timings, from start
};

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// A /proc file's text; nothing when the process ended meanwhile (a read
// error there would throw out of libstdc++'s file streams).
std::optional<std::string> read_proc(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

struct ProcessEntry {
  pid_t parent = 0;
  std::string name;
  double cpu_ms = 0;
};

// Every living process now, by pid.
std::map<pid_t, ProcessEntry> process_table() {
  static const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::map<pid_t, ProcessEntry> table;
  DIR* proc = opendir("/proc");
  if (!proc) return table;
  while (dirent* e = readdir(proc)) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    auto read = read_proc(fmt::format("/proc/{}/stat", pid));
    if (!read) continue;
    const std::string& stat = *read;
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    std::string skip;
    unsigned long long utime = 0, stime = 0;
    rest >> state >> ppid;
    for (int field = 5; field < 14; ++field) rest >> skip;
    rest >> utime >> stime;
    if (state == 'Z') continue;
    table[pid] = {ppid, stat.substr(open + 1, close - open - 1), static_cast<double>(utime + stime) * tick_ms};
  }
  closedir(proc);
  return table;
}

// The process and all its descendants.
std::vector<std::pair<pid_t, ProcessEntry>> process_tree(pid_t root) {
  auto table = process_table();
  std::vector<std::pair<pid_t, ProcessEntry>> tree;
  if (auto it = table.find(root); it != table.end()) tree.emplace_back(root, it->second);
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, entry] : table)
      if (entry.parent == tree[i].first) tree.emplace_back(pid, entry);
  return tree;
}

struct Memory {
  double pss_mib = 0;
  double anonymous_mib = 0;
};

std::optional<Memory> memory_of(pid_t pid) {
  auto text = read_proc(fmt::format("/proc/{}/smaps_rollup", pid));
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  Memory m;
  std::string key;
  long long kib = 0;
  while (in >> key) {
    if (key == "Pss:" || key == "Anonymous:") {
      in >> kib;
      (key == "Pss:" ? m.pss_mib : m.anonymous_mib) += kib / 1024.0;
    }
    in.ignore(1 << 16, '\n');
  }
  return m;
}

// Reaps every descendant that has ended (this process is their subreaper);
// true once none is left.
bool reap_all() {
  while (true) {
    pid_t p = waitpid(-1, nullptr, WNOHANG);
    if (p > 0) continue;
    return p < 0 && errno == ECHILD;
  }
}

void end_tree(pid_t root, const std::vector<std::pair<pid_t, ProcessEntry>>& tree) {
  kill(root, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!reap_all()) {
    if (std::chrono::steady_clock::now() > deadline) {
      for (const auto& [pid, entry] : tree) kill(pid, SIGKILL);
      deadline = std::chrono::steady_clock::now() + 10s;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// One start of `program`: spawned with the probe preloaded, timed from just
// before the spawn, measured `settle` after its first frame, then ended.
std::optional<Sample> measure(const Program& program, const std::string& probe, const std::string& log,
                              std::chrono::milliseconds settle) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_adddup2(&actions, report[1], 3);

  std::vector<std::string> env_text{"LD_PRELOAD=" + probe, "QVB_REPORT_FD=3"};
  if (program.page_shows) env_text.emplace_back("QVB_PAGE_SHOWS=1");
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("LD_PRELOAD=", 0) != 0 && std::string_view(*e).rfind("QVB_", 0) != 0)
      env_text.emplace_back(*e);
  std::vector<char*> env;
  for (auto& s : env_text) env.push_back(s.data());
  env.push_back(nullptr);
  std::string arg0 = program.path;
  std::string arg1 = program.argument;
  char* argv[] = {arg0.data(), arg1.empty() ? nullptr : arg1.data(), nullptr};

  long long started = now_ns();
  pid_t pid = 0;
  int err = posix_spawn(&pid, program.path.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(report[1]);
  if (err != 0) {
    close(report[0]);
    std::fprintf(stderr, "%s: cannot start: %s\n", program.name.c_str(), std::strerror(err));
    return std::nullopt;
  }

  Sample sample;
  std::string text;
  bool painted = false;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!painted && std::chrono::steady_clock::now() < deadline) {
    pollfd p{report[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t n = read(report[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    std::istringstream lines(text);
    std::string what, value;
    while (lines >> what >> value) {
      if (what == "failed") break;
      double ms = (std::atoll(value.c_str()) - started) / 1e6;
      if (what == "linked") sample.linked_ms = ms;
      if (what == "looping") sample.looping_ms = ms;
      if (what == "loaded") sample.loaded_ms = ms;
      if (what == "shown") sample.shown_ms = ms;
      if (what.rfind("page-", 0) == 0) sample.page_ms[what.substr(5)] = ms;
      if (what == "painted") {
        sample.painted_ms = ms;
        painted = true;
      }
    }
  }
  close(report[0]);
  std::optional<Sample> result;
  if (painted) {
    for (const auto& [p, entry] : process_tree(pid)) sample.cpu_ms += entry.cpu_ms;
    std::this_thread::sleep_for(settle);
    for (const auto& [p, entry] : process_tree(pid)) {
      auto m = memory_of(p);
      if (!m) continue;
      sample.pss_mib += m->pss_mib;
      sample.anonymous_mib += m->anonymous_mib;
      sample.pss_by_process[entry.name] += m->pss_mib;
    }
    result = sample;
  } else {
    std::fprintf(stderr, "%s: no first frame reported (%s); its output is in %s\n", program.name.c_str(),
                 text.empty() ? "nothing" : text.c_str(), log.c_str());
  }
  end_tree(pid, process_tree(pid));
  return result;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string breakdown(const Sample& s) {
  std::string out;
  for (const auto& [name, mib] : s.pss_by_process)
    out += fmt::format("{}{} {:.1f}", out.empty() ? "" : ", ", name, mib);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
  auto settle = std::chrono::milliseconds(argc > 2 ? std::atoi(argv[2]) : 2000);
  if (rounds < 1 || settle.count() < 0) {
    std::fputs("usage: qv-bench-shell-start [ROUNDS] [SETTLE_MS]\n", stderr);
    return 2;
  }
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fputs("qv-bench-shell-start: needs an X display and a session bus (run it under isolated.sh --x11)\n", stderr);
    return 2;
  }
  // The web processes outlive the program for a moment; as their subreaper
  // this process sees them end before the next start.
  prctl(PR_SET_CHILD_SUBREAPER, 1);

  const std::string dir = std::getenv("QV_TEST_TMP") ? std::getenv("QV_TEST_TMP") : "/tmp";
  // QVB_REFERENCE=<another build of the program> measures it in the minimal
  // program's place: two builds compared round by round.
  const char* reference = std::getenv("QVB_REFERENCE");
  // QVB_MINIMAL_PAGE=<folder> has the minimal program show that folder's
  // index.html (and its files) instead of its one heading: the main page's
  // first screen as static markup, made by ui/tools/firstScreen.ts.
  const char* minimal_page = std::getenv("QVB_MINIMAL_PAGE");
  const Program programs[2] = {{"quorvel", QVB_PROGRAM, true, ""},
                               reference ? Program{"reference", reference, true, ""}
                                         : Program{"minimal", QVB_MINIMAL, false, minimal_page ? minimal_page : ""}};
  std::vector<Sample> samples[2];
  // One untimed start of each first: font caches and the data directories are
  // made once per home directory.
  for (int i = 0; i < 2; ++i)
    if (!measure(programs[i], QVB_PROBE, dir + "/" + programs[i].name + ".log", 0ms)) return 1;

  for (int round = 1; round <= rounds; ++round) {
    for (int k = 0; k < 2; ++k) {
      int i = (round + k) % 2;  // the order alternates every round
      auto s = measure(programs[i], QVB_PROBE, dir + "/" + programs[i].name + ".log", settle);
      if (!s) return 1;
      std::printf(
          "round %2d %-8s first frame %7.1f ms (loaded %7.1f, shown %7.1f ms, CPU %6.0f ms)  PSS %6.1f MiB [%s]  "
          "anonymous %6.1f MiB\n",
          round, programs[i].name.c_str(), s->painted_ms, s->loaded_ms, s->shown_ms, s->cpu_ms, s->pss_mib,
          breakdown(*s).c_str(), s->anonymous_mib);
      std::fflush(stdout);
      samples[i].push_back(*s);
    }
  }

  auto med = [&](int i, double Sample::*field) {
    std::vector<double> v;
    for (const auto& s : samples[i]) v.push_back(s.*field);
    return median(v);
  };
  double paint[2] = {med(0, &Sample::painted_ms), med(1, &Sample::painted_ms)};
  double loaded[2] = {med(0, &Sample::loaded_ms), med(1, &Sample::loaded_ms)};
  double pss[2] = {med(0, &Sample::pss_mib), med(1, &Sample::pss_mib)};
  double anon[2] = {med(0, &Sample::anonymous_mib), med(1, &Sample::anonymous_mib)};
  std::printf("\nmedians over %d rounds (memory %lld ms after the first frame)\n", rounds,
              static_cast<long long>(settle.count()));
  const char* other = programs[1].name.c_str();
  std::printf("start to first frame: quorvel %.1f ms, %s %.1f ms, ratio %.2f (target at most 1.15)\n", paint[0], other,
              paint[1], paint[0] / paint[1]);
  // Other work on the machine drifts between rounds; the two starts of one
  // round see about the same load.
  std::vector<double> paired;
  for (std::size_t r = 0; r < samples[0].size(); ++r)
    paired.push_back(samples[0][r].painted_ms / samples[1][r].painted_ms);
  std::printf("start to first frame, median of the rounds' own ratios: %.2f\n", median(paired));
  double cpu[2] = {med(0, &Sample::cpu_ms), med(1, &Sample::cpu_ms)};
  std::printf("CPU time to first frame: quorvel %.0f ms, %s %.0f ms, ratio %.2f\n", cpu[0], other, cpu[1],
              cpu[0] / cpu[1]);
  double linked[2] = {med(0, &Sample::linked_ms), med(1, &Sample::linked_ms)};
  double looping[2] = {med(0, &Sample::looping_ms), med(1, &Sample::looping_ms)};
  double shown[2] = {med(0, &Sample::shown_ms), med(1, &Sample::shown_ms)};
  std::printf(
      "start to main / first loop turn / load finished / window shown: quorvel %.1f / %.1f / %.1f / %.1f ms, "
      "%s %.1f / %.1f / %.1f / %.1f ms\n",
      linked[0], looping[0], loaded[0], shown[0], other, linked[1], looping[1], loaded[1], shown[1]);
  // The page's part: the document received, parsed, its module scripts run
  // (DOMContentLoaded ends after them), the load event; the last script, style
  // sheet and font received.
  for (int i = 0; i < 2; ++i) {
    std::string line;
    for (const char* what :
         {"response", "parsed", "modules-run", "load-event", "scripts", "styles", "fonts", "frame-1", "answered"}) {
      std::vector<double> v;
      for (const auto& s : samples[i])
        if (auto it = s.page_ms.find(what); it != s.page_ms.end()) v.push_back(it->second);
      if (!v.empty()) line += fmt::format("{}{} {:.1f}", line.empty() ? "" : ", ", what, median(v));
    }
    std::printf("page timings from start (ms), %s: %s\n", programs[i].name.c_str(),
                line.empty() ? "none" : line.c_str());
  }
  // The page's own performance marks, in the order of their medians.
  for (int i = 0; i < 2; ++i) {
    std::map<std::string, std::vector<double>> marks;
    for (const auto& s : samples[i])
      for (const auto& [what, ms] : s.page_ms)
        if (what.rfind("mark-", 0) == 0) marks[what.substr(5)].push_back(ms);
    if (marks.empty()) continue;
    std::vector<std::pair<double, std::string>> ordered;
    for (const auto& [name, v] : marks) ordered.emplace_back(median(v), name);
    std::sort(ordered.begin(), ordered.end());
    std::string line;
    for (const auto& [ms, name] : ordered) line += fmt::format("{}{} {:.1f}", line.empty() ? "" : ", ", name, ms);
    std::printf("page marks from start (ms), %s: %s\n", programs[i].name.c_str(), line.c_str());
  }
  std::printf("PSS of program and web processes: quorvel %.1f MiB, %s %.1f MiB, ratio %.2f (target at most 1.2)\n",
              pss[0], other, pss[1], pss[0] / pss[1]);
  std::printf("anonymous memory of the same processes: quorvel %.1f MiB, %s %.1f MiB, ratio %.2f\n", anon[0], other,
              anon[1], anon[0] / anon[1]);
  return 0;
}
