#include "release_channel/signature.hpp"

#include <gtest/gtest.h>

#include "support/test_release_key.hpp"

namespace qv {
namespace {

using test::kOtherSeed;
using test::kTestReleaseSeed;

const std::string kManifest = R"({"version": "1.0.0", "binaries": {}})";

std::string key() { return test::public_key_base64(kTestReleaseSeed); }

std::string bad(std::string_view manifest, std::string_view sig, const std::string& k = key()) {
  auto r = verify_manifest_signature(manifest, sig, k);
  if (r) return "verified";
  EXPECT_EQ(r.error().kind, UpdateError::Kind::BadSignature);
  return r.error().message();
}

TEST(Signature, VerifiesOverTheRawBytesWhateverTheWhiteSpace) {
  std::string sig = test::sign_base64(kManifest);
  EXPECT_TRUE(verify_manifest_signature(kManifest, sig, key()));
  EXPECT_TRUE(verify_manifest_signature(kManifest, sig + "\n", key()));
  std::string wrapped = sig.substr(0, 40) + "\r\n" + sig.substr(40, 30) + "\r\n\t " + sig.substr(70) + "\r\n";
  EXPECT_TRUE(verify_manifest_signature(kManifest, wrapped, key()));
  std::string spaced = "\f" + sig.substr(0, 1) + " " + sig.substr(1);
  EXPECT_TRUE(verify_manifest_signature(kManifest, spaced, key()));
}

TEST(Signature, RefusesAlteredManifestsOtherKeysAndNonCanonicalSignatures) {
  const std::string no = "подпись обновления не подходит: манифест не подписан этим ключом";
  std::string sig = test::sign_base64(kManifest);
  std::string changed = kManifest;
  changed[13] = '2';
  EXPECT_EQ(bad(changed, sig), no);
  EXPECT_EQ(bad(kManifest + "\n", sig), no);
  EXPECT_EQ(bad(kManifest, test::sign_base64(kManifest, kOtherSeed)), no);

  // S + L: the same point equation holds, but S is not below the group order.
  static constexpr unsigned char L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                          0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  auto raw = test::sign_raw(kManifest, kTestReleaseSeed);
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    unsigned sum = raw[32 + i] + L[i] + carry;
    raw[32 + i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
  }
  ASSERT_EQ(carry, 0u);
  EXPECT_EQ(bad(kManifest, test::to_base64(raw.data(), raw.size())), no);

  // A small-order R (the identity) with S = 0.
  std::array<unsigned char, 64> identity{};
  identity[0] = 1;
  EXPECT_EQ(bad(kManifest, test::to_base64(identity.data(), identity.size())), no);
}

TEST(Signature, RefusesWrongLengthsAndMalformedBase64) {
  auto raw = test::sign_raw(kManifest, kTestReleaseSeed);
  std::string len63 = test::to_base64(raw.data(), 63);
  std::string padded(raw.begin(), raw.end());
  padded += '\0';
  std::string len65 = test::to_base64(reinterpret_cast<const unsigned char*>(padded.data()), 65);
  EXPECT_EQ(bad(kManifest, len63), "подпись обновления не подходит: подпись не 64 байта");
  EXPECT_EQ(bad(kManifest, len65), "подпись обновления не подходит: подпись не 64 байта");
  EXPECT_EQ(bad(kManifest, ""), "подпись обновления не подходит: подпись не 64 байта");

  std::string sig = test::sign_base64(kManifest);
  std::string unpadded = sig.substr(0, sig.size() - 2);
  std::string url_safe = sig;
  url_safe[5] = '-';
  for (const auto& s : {unpadded, url_safe, sig + "=", sig.substr(0, 10) + "\v" + sig.substr(10)})
    EXPECT_TRUE(bad(kManifest, s).starts_with("подпись обновления не подходит: подпись: ")) << s;
}

TEST(Signature, ChecksTheReleaseKeyItself) {
  std::string sig = test::sign_base64(kManifest);
  EXPECT_TRUE(bad(kManifest, sig, "not base64!").starts_with("подпись обновления не подходит: ключ выпуска: "));
  unsigned char short_key[31] = {1};
  EXPECT_EQ(bad(kManifest, sig, test::to_base64(short_key, sizeof short_key)),
            "подпись обновления не подходит: ключ выпуска не 32 байта");
  std::array<unsigned char, 32> small_order{};
  small_order[0] = 1;  // the identity point
  EXPECT_EQ(bad(kManifest, sig, test::to_base64(small_order.data(), 32)),
            "подпись обновления не подходит: signature error");
}

}  // namespace
}  // namespace qv
