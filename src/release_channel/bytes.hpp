#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <string>
#include <string_view>

namespace qv {

// Large bodies go into memory the kernel may back with 2 MiB pages: filling
// 60 MiB of 4 KiB pages costs more in page faults than the transfer itself on
// some machines (measured: 230 ms against 10 ms).
template <class T>
struct BodyAllocator {
  using value_type = T;
  static constexpr std::size_t kLarge = std::size_t{2} << 20;

  BodyAllocator() = default;
  template <class U>
  BodyAllocator(const BodyAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    std::size_t bytes = n * sizeof(T);
    if (bytes < kLarge) return std::allocator<T>().allocate(n);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, bytes, MADV_HUGEPAGE);
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    std::size_t bytes = n * sizeof(T);
    if (bytes < kLarge) std::allocator<T>().deallocate(p, n);
    else ::munmap(p, bytes);
  }
  template <class U>
  bool operator==(const BodyAllocator<U>&) const noexcept {
    return true;
  }
};

// A downloaded body.
using Bytes = std::basic_string<char, std::char_traits<char>, BodyAllocator<char>>;

}  // namespace qv
