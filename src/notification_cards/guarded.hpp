#pragma once
#include <expected>
#include <mutex>
#include <type_traits>
#include <utility>

namespace qv::notification_cards {

// The lock's broken mark is set: the state behind it may be half changed.
struct Broken {};

// A value behind a mutex that carries a broken mark: work that throws while
// holding the lock marks it for good, and every later taker is told so
// instead of touching the value.
template <class T>
class Guarded {
 public:
  explicit Guarded(T value) : value_(std::move(value)) {}

  // any thread; `fn(T&)` runs with the lock held
  template <class F>
  auto with(F&& fn) -> std::expected<std::invoke_result_t<F, T&>, Broken> {
    std::lock_guard lock(mutex_);
    if (broken_) return std::unexpected(Broken{});
    try {
      return std::forward<F>(fn)(value_);
    } catch (...) {
      broken_ = true;
      return std::unexpected(Broken{});
    }
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  T value_;
};

}  // namespace qv::notification_cards
