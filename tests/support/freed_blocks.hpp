#pragma once
// Watches every block the process frees through operator delete for a marker
// text, so a test can show that a secret left no copy in freed memory. A test
// binary that uses it has its operator new and delete replaced (see the .cpp).
#include <cstddef>
#include <string_view>

namespace qv::test {

class FreedBlockWatch {
 public:
  // Starts watching for `marker` (at most 256 bytes); one watch at a time.
  explicit FreedBlockWatch(std::string_view marker);
  ~FreedBlockWatch();
  FreedBlockWatch(const FreedBlockWatch&) = delete;
  FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;

  // any thread: how many blocks freed since the start held the marker
  std::size_t hits() const;
};

}  // namespace qv::test
