#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "release_channel/https_get.hpp"
#include "support/update_site.hpp"

namespace qv::test {

// One local update site for the whole test program, trusted by the test anchors.
class SiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!site_) {
      site_ = std::make_unique<UpdateSite>(fs::path(std::getenv("QV_TEST_TMP")) / "site");
    }
  }
  void SetUp() override {
    site_->use();
    site_->set_rules(nlohmann::json::object());
    site_->clear_log();
  }
  static UpdateSite& site() { return *site_; }

  // Short pauses and limits, so that retries cost milliseconds.
  static TransferSettings quick() {
    TransferSettings s;
    s.pause = std::chrono::milliseconds(50);
    s.head_timeout = std::chrono::milliseconds(700);
    s.body_timeout = std::chrono::milliseconds(700);
    s.connect_timeout = std::chrono::milliseconds(3000);
    return s;
  }

  static inline std::unique_ptr<UpdateSite> site_;
};

inline std::string str(const Bytes& b) { return std::string(b.data(), b.size()); }

// Bytes that differ at every offset of a small period, so a misplaced resume shows.
inline std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 253) & 0xff);
  return s;
}

}  // namespace qv::test
