/*
 * Runs jobs on a pool that grows on demand. spawn queues a job and starts a new worker only when
 * none is idle and the bound allows one; otherwise it wakes one. Workers count themselves idle
 * while waiting and running while a job runs. shutdown sets draining to wake sleepers, waits for
 * an empty queue with nothing running, then stops and joins the workers.
 */
#include "runtime/runtime.hpp"

namespace qv {

// A bound of zero would never start a worker, so it becomes one.
Runtime::Runtime(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(job));
  if (idle_ == 0 && threads_.size() < max_threads_) threads_.emplace_back([this] { worker(); });
  else wake_.notify_one();
}

void Runtime::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping and drained
    auto job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
  }
}

void Runtime::shutdown() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mutex_);
    draining_ = true;
    sleep_cv_.notify_all();
    idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
    stopping_ = true;
    wake_.notify_all();
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    else if (t.joinable()) t.detach();
}

bool Runtime::sleep_for(std::chrono::nanoseconds duration) {
  std::unique_lock lock(mutex_);
  return !sleep_cv_.wait_for(lock, duration, [this] { return draining_; });
}

}  // namespace qv
