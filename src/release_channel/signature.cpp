#include "release_channel/signature.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <string>
#include <vector>

namespace qv {

namespace {

// Standard Base64 with "=" padding; any other byte, a missing pad or stray low
// bits are refused. The text says where decoding stopped.
std::expected<std::vector<unsigned char>, std::string> decode_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  int rc = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                             sodium_base64_VARIANT_ORIGINAL);
  std::size_t stop = end ? static_cast<std::size_t>(end - text.data()) : 0;
  if (rc != 0 || stop != text.size()) {
    if (stop < text.size())
      return std::unexpected(fmt::format("invalid symbol {}, offset {}", static_cast<unsigned char>(text[stop]), stop));
    return std::unexpected(std::string("invalid length or padding"));
  }
  out.resize(len);
  return out;
}

}  // namespace

std::expected<void, UpdateError> verify_manifest_signature(std::string_view manifest, std::string_view signature_text,
                                                           std::string_view release_key_base64) {
  if (sodium_init() < 0) return std::unexpected(UpdateError::bad_signature("signature error"));

  auto key = decode_base64(release_key_base64);
  if (!key) return std::unexpected(UpdateError::bad_signature("ключ выпуска: " + key.error()));
  if (key->size() != crypto_sign_PUBLICKEYBYTES)
    return std::unexpected(UpdateError::bad_signature("ключ выпуска не 32 байта"));
  if (crypto_core_ed25519_is_valid_point(key->data()) != 1)
    return std::unexpected(UpdateError::bad_signature("signature error"));

  std::string compact;
  compact.reserve(signature_text.size());
  for (char c : signature_text)
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') compact += c;
  auto sig = decode_base64(compact);
  if (!sig) return std::unexpected(UpdateError::bad_signature("подпись: " + sig.error()));
  if (sig->size() != crypto_sign_BYTES) return std::unexpected(UpdateError::bad_signature("подпись не 64 байта"));

  // libsodium's check is the strict one: canonical S, R and key not of small order,
  // the recomputed R compared byte for byte.
  if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                                  key->data()) != 0)
    return std::unexpected(UpdateError::bad_signature("манифест не подписан этим ключом"));
  return {};
}

}  // namespace qv
