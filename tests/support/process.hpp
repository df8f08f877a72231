#pragma once
// Child processes of tests: one that the test started and stops by its own PID,
// and a program run to its end with its output captured.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::test {

class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  // Takes over a process spawned elsewhere (-1: none).
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { kill(SIGKILL); }

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0; }

  // Sends the signal and reaps the process; its wait status, or -1.
  int kill(int signal = SIGTERM) {
    if (pid_ <= 0) return status_;
    ::kill(pid_, signal);
    return wait();
  }
  int wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = status;
    return status;
  }
  // The wait status if the process ends within `limit`, else -1 (still running).
  int wait_for(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        status_ = status;
        break;
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// A window manager (openbox) on the test's display, for focus and minimising;
// null when it could not start. Started again when it ends at once: in a loaded
// run it has failed to open a display that was serving other clients.
inline std::unique_ptr<ChildProcess> start_window_manager() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto wm = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"});
    if (wm->started() && wm->wait_for(std::chrono::milliseconds(500)) == -1) return wm;
  }
  return nullptr;
}

// Polls `pred` every 10 ms until it holds or `limit` passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A program run to its end: standard input given, standard output and error
// captured, extra environment variables set, killed after a time-out.
struct ProcessResult {
  int exit_code = -1;  // -1: killed by a signal or not started
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::string input;
  // Set (or, with no value, removed) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::chrono::milliseconds timeout{60'000};
};

// Defined in process.cpp (library qv_test_support).
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The value of a variable the test set-up provides (QV_CALL, QV_TEST_TMP, …); empty when unset.
std::string env_or_empty(const char* name);

}  // namespace qv::test
