#include "support/freed_blocks.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qv::test {

namespace {

char g_marker[256];
std::atomic<std::size_t> g_marker_size{0};  // 0: not watching
std::atomic<std::size_t> g_hits{0};

// `size`: what the owner asked for; the rest of the chunk may still hold what
// an earlier owner left there.
void check(void* p, std::size_t size) {
  std::size_t n = g_marker_size.load(std::memory_order_acquire);
  if (!p || n == 0) return;
  if (memmem(p, size, g_marker, n)) g_hits.fetch_add(1);
}

void check(void* p) {
  if (p) check(p, malloc_usable_size(p));
}

void* allocate(std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

FreedBlockWatch::FreedBlockWatch(std::string_view marker) {
  if (marker.empty() || marker.size() > sizeof g_marker) std::abort();
  std::memcpy(g_marker, marker.data(), marker.size());
  g_hits = 0;
  g_marker_size.store(marker.size(), std::memory_order_release);
}

FreedBlockWatch::~FreedBlockWatch() { g_marker_size.store(0, std::memory_order_release); }

std::size_t FreedBlockWatch::hits() const { return g_hits.load(); }

}  // namespace qv::test

// Plain malloc and free underneath, so that the block size is known when it is freed.
void* operator new(std::size_t size) { return qv::test::allocate(size); }
void* operator new[](std::size_t size) { return qv::test::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p) noexcept {
  qv::test::check(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  qv::test::check(p);
  std::free(p);
}
void operator delete(void* p, std::size_t size) noexcept {
  qv::test::check(p, size);
  std::free(p);
}
void operator delete[](void* p, std::size_t size) noexcept {
  qv::test::check(p, size);
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  qv::test::check(p);
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  qv::test::check(p);
  std::free(p);
}
