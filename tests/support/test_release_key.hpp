/*
 * Derives Ed25519 key pairs from fixed seeds with libsodium, so the same seed always gives the
 * same public key and signatures in every run. key_pair initialises libsodium and rebuilds the
 * pair on each call. public_key_base64 and sign_base64 both go through key_pair and encode with
 * the original, padded base64 alphabet.
 */
#pragma once
// The release key pairs of the test builds. Never linked into the shipped program.
#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace qv::test {

using Seed = std::array<unsigned char, crypto_sign_SEEDBYTES>;

// The key the test builds trust.
inline constexpr Seed kTestReleaseSeed = {0xe7, 0xfa, 0x8d, 0x6a, 0xcf, 0x8c, 0xe8, 0xe2, 0x38, 0xd9, 0xd7,
                                          0x4b, 0x6c, 0x01, 0x8d, 0xef, 0xcf, 0x8f, 0xd7, 0xd7, 0xa3, 0x3c,
                                          0x8f, 0xd7, 0x27, 0x15, 0x80, 0x4c, 0x05, 0x2c, 0xcd, 0xe6};
// A key nobody trusts.
inline constexpr Seed kOtherSeed = {0xc9, 0x48, 0x20, 0x88, 0x0d, 0x58, 0x54, 0x61, 0x3b, 0x01, 0x84,
                                    0x55, 0x91, 0x28, 0x03, 0x06, 0x4c, 0x34, 0xb9, 0x33, 0xf0, 0x98,
                                    0x52, 0xe8, 0xeb, 0x85, 0xbc, 0x17, 0xc8, 0x3f, 0xc0, 0x68};

struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk;
};

inline KeyPair key_pair(const Seed& seed) {
  // A negative result means libsodium could not initialise; later calls after a success do nothing
  // harmful, which lets every helper call this first.
  if (sodium_init() < 0) std::abort();
  KeyPair k;
  crypto_sign_seed_keypair(k.pk.data(), k.sk.data(), seed.data());
  return k;
}

inline std::string to_base64(const unsigned char* data, std::size_t n) {
  // The length macro counts a trailing NUL: a 32-byte public key gives 45, that is 44 base64
  // characters plus the NUL dropped below, and a 64-byte signature gives 88 plus the NUL.
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string public_key_base64(const Seed& seed) {
  auto k = key_pair(seed);
  return to_base64(k.pk.data(), k.pk.size());
}

// The raw 64-byte detached signature.
inline std::array<unsigned char, crypto_sign_BYTES> sign_raw(std::string_view message, const Seed& seed) {
  auto k = key_pair(seed);
  std::array<unsigned char, crypto_sign_BYTES> sig;
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       k.sk.data());
  return sig;
}

// Defaults to the trusted test key; pass kOtherSeed to get a signature from a key the test builds
// do not trust.
inline std::string sign_base64(std::string_view message, const Seed& seed = kTestReleaseSeed) {
  auto sig = sign_raw(message, seed);
  return to_base64(sig.data(), sig.size());
}

}  // namespace qv::test
