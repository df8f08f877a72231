#pragma once
// One owner for every C handle: a unique_ptr whose deleter is the library's own
// free function, skipped for null. The per-library headers name the aliases.
#include <memory>
#include <type_traits>

namespace qv {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const noexcept {
    if (p) Free(p);
  }
};

// T is the pointed-to type (for libraries that typedef pointers, the struct).
template <class T, auto Free>
using CHandle = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace qv
