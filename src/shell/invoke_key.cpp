/*
 * Makes the per-process invoke key. libsodium fills 16 random bytes, z85_encode turns them into 20
 * characters, and the raw bytes are wiped before the text is returned.
 */
#include "shell/invoke_key.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace qv::shell {

// Written here: Z85 is a few lines and no library on the machine offers it.
std::string z85_encode(const std::uint8_t* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  std::string out;
  out.reserve(size / 4 * 5);
  // Only whole 4-byte groups are read. For 16 bytes, i takes 0, 4, 8 and 12, which gives four
  // groups and 20 characters.
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    std::uint32_t v = (std::uint32_t(data[i]) << 24) | (std::uint32_t(data[i + 1]) << 16) |
                      (std::uint32_t(data[i + 2]) << 8) | std::uint32_t(data[i + 3]);
    char group[5];
    // Base-85 digits are filled from the right, so the most significant one lands first; v = 85
    // gives alphabet indexes 0, 0, 0, 1, 0.
    for (int k = 4; k >= 0; --k) {
      group[k] = kAlphabet[v % 85];
      v /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

std::string make_invoke_key() {
  // randombytes_buf needs sodium_init to have succeeded, so a failure here ends the process and no
  // key is made.
  if (sodium_init() < 0) {
    std::fputs("нет источника случайных чисел\n", stderr);
    std::abort();
  }
  std::uint8_t bytes[16];
  randombytes_buf(bytes, sizeof bytes);
  auto key = z85_encode(bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  return key;
}

}  // namespace qv::shell
