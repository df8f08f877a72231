#pragma once
// The byte type the strict reader hands to nlohmann's lexer. The lexer keeps
// the raw text of every token in a std::vector of its input's byte type, out
// of reach of any callback; with this type that vector's storage is zeroed
// before it is freed, so a secret read from the text leaves no copy behind.
// Only for the reader's own translation unit.
#include <sodium.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <ios>
#include <memory>
#include <string>
#include <type_traits>

namespace qv::json {
enum class ScrubbedByte : unsigned char {};
}  // namespace qv::json

template <>
struct std::char_traits<qv::json::ScrubbedByte> {
  using char_type = qv::json::ScrubbedByte;
  using int_type = int;
  using off_type = std::streamoff;
  using pos_type = std::streampos;
  using state_type = std::mbstate_t;

  static constexpr void assign(char_type& a, const char_type& b) noexcept { a = b; }
  static constexpr bool eq(char_type a, char_type b) noexcept { return a == b; }
  static constexpr bool lt(char_type a, char_type b) noexcept { return a < b; }
  static constexpr int compare(const char_type* a, const char_type* b, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
  }
  static constexpr std::size_t length(const char_type* s) noexcept {
    std::size_t n = 0;
    while (s[n] != char_type{}) ++n;
    return n;
  }
  static constexpr const char_type* find(const char_type* s, std::size_t n, const char_type& c) noexcept {
    for (std::size_t i = 0; i < n; ++i)
      if (s[i] == c) return s + i;
    return nullptr;
  }
  static char_type* move(char_type* to, const char_type* from, std::size_t n) noexcept {
    return n ? static_cast<char_type*>(std::memmove(to, from, n)) : to;
  }
  static char_type* copy(char_type* to, const char_type* from, std::size_t n) noexcept {
    return n ? static_cast<char_type*>(std::memcpy(to, from, n)) : to;
  }
  static char_type* assign(char_type* s, std::size_t n, char_type c) noexcept {
    for (std::size_t i = 0; i < n; ++i) s[i] = c;
    return s;
  }
  static constexpr char_type to_char_type(int_type c) noexcept { return static_cast<char_type>(c); }
  static constexpr int_type to_int_type(char_type c) noexcept { return static_cast<unsigned char>(c); }
  static constexpr bool eq_int_type(int_type a, int_type b) noexcept { return a == b; }
  static constexpr int_type eof() noexcept { return -1; }
  static constexpr int_type not_eof(int_type c) noexcept { return c == eof() ? 0 : c; }
};

template <>
class std::allocator<qv::json::ScrubbedByte> {
 public:
  using value_type = qv::json::ScrubbedByte;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using propagate_on_container_move_assignment = std::true_type;
  using is_always_equal = std::true_type;

  constexpr allocator() noexcept = default;
  template <class U>
  constexpr allocator(const allocator<U>&) noexcept {}

  value_type* allocate(std::size_t n) { return static_cast<value_type*>(::operator new(n)); }
  void deallocate(value_type* p, std::size_t n) noexcept {
    sodium_memzero(p, n);
    ::operator delete(p);
  }
  friend constexpr bool operator==(const allocator&, const allocator&) noexcept { return true; }
};
