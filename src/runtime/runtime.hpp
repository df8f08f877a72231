#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

// The asynchronous run time: command tasks and blocking work run on its threads.
// Tasks here may block (an SSH login, an HTTPS transfer), so the pool grows on
// demand up to a bound instead of keeping a fixed handful of workers busy.
class Runtime {
 public:
  explicit Runtime(std::size_t max_threads = 64);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // any thread; runs `job` on a pool thread
  void spawn(std::function<void()> job);
  // any thread; waits until every job spawned so far has finished, then stops the threads
  void shutdown();
  // A job's timer: sleeps `duration`, or less when the run time begins to stop
  // (then false), so a sleeping job never holds up the end.
  bool sleep_for(std::chrono::nanoseconds duration);

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_cv_;
  std::condition_variable sleep_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  std::size_t max_threads_;
  bool stopping_ = false;
  bool draining_ = false;
};

}  // namespace qv
