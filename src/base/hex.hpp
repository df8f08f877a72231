#pragma once
#include <span>
#include <string>

namespace qv {

// The lower-case hexadecimal digit of a value below 16.
constexpr char hex_digit(unsigned nibble) { return "0123456789abcdef"[nibble & 0xF]; }

// Two lower-case hexadecimal digits per byte.
inline std::string to_hex(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += hex_digit(b >> 4);
    out += hex_digit(b);
  }
  return out;
}

}  // namespace qv
