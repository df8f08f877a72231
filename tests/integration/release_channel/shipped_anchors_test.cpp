// The trust anchors the shipped program links: the Mozilla roots only, the
// maker's key, and nothing of the test builds.
#include <gtest/gtest.h>

#include <filesystem>

#include "integration/release_channel/site_fixture.hpp"
#include "release_channel/trust_anchors.hpp"
#include "support/test_release_key.hpp"

namespace qv::test {
namespace {

// Counts occurrences of needle in hay, restarting one byte after each match.
std::size_t count(std::string_view hay, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

// The roots must contain one PEM certificate per .crt file in the system's Mozilla directory, and
// the exact text of one known file.
TEST(ShippedAnchors, HoldTheMozillaRootsAndTheMakersKey) {
  std::size_t files = 0;
  std::string some_root;
  for (const auto& e : fs::directory_iterator("/usr/share/ca-certificates/mozilla"))
    if (e.path().extension() == ".crt") {
      ++files;
      if (e.path().filename() == "ISRG_Root_X1.crt") some_root = read_file(e.path());
    }
  std::string roots = trust::root_certificates();
  EXPECT_EQ(count(roots, "-----BEGIN CERTIFICATE-----"), files);
  ASSERT_FALSE(some_root.empty());
  EXPECT_NE(roots.find(some_root), std::string::npos);

  // The configured update site uses https.
  EXPECT_TRUE(trust::update_site().starts_with("https://"));
  // 44 base64 characters encode 32 bytes: 11 groups of 4 characters, the last one padded.
  EXPECT_EQ(trust::release_public_key().size(), 44u);
  // The shipped key differs from the key derived from the test seed.
  EXPECT_NE(trust::release_public_key(), public_key_base64(kTestReleaseSeed));
}

class ShippedTransfer : public SiteTest {};

TEST_F(ShippedTransfer, RefusesTheTestCaWhateverTheEnvironmentSays) {
  site().put("/file", "x");
  // All three variables point at the test CA that signed the site's certificate, and the transfer
  // still fails its certificate check.
  setenv("SSL_CERT_FILE", site().pki().ca.c_str(), 1);
  setenv("SSL_CERT_DIR", site().pki().ca.parent_path().c_str(), 1);
  setenv("CURL_CA_BUNDLE", site().pki().ca.c_str(), 1);
  auto r = https_get(site().url("/file"), quick());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().detail.find("SSL certificate problem"), std::string::npos) << r.error().detail;
  EXPECT_TRUE(site().requests().empty());
}

TEST(ShippedBinary, CarriesNoneOfTheTestKeysBytes) {
  auto keys = key_pair(kTestReleaseSeed);
  std::string pk(keys.pk.begin(), keys.pk.end());
  std::string seed(kTestReleaseSeed.begin(), kTestReleaseSeed.end());
  std::string pk_text = public_key_base64(kTestReleaseSeed);
  const fs::path bin_dir = std::getenv("QV_TEST_BINARY_DIR");
  // Both the main program and the test call tool are searched for the test key's raw public key,
  // its seed and its base64 text.
  for (const fs::path& program : {bin_dir / "src" / "quorvel", bin_dir / "tests" / "quorvel-call"}) {
    std::string bytes = read_file(program);
    // The size floor keeps an empty or wrong file from passing the not-found checks without
    // meaning anything.
    ASSERT_GT(bytes.size(), 100000u) << program;
    EXPECT_EQ(bytes.find(pk), std::string::npos) << program;
    EXPECT_EQ(bytes.find(seed), std::string::npos) << program;
    EXPECT_EQ(bytes.find(pk_text), std::string::npos) << program;
    EXPECT_NE(bytes.find(trust::release_public_key()), std::string::npos) << program << " holds the maker's key";
  }
}

}  // namespace
}  // namespace qv::test
