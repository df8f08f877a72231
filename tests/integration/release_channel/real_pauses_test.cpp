// The transfer's retry pauses in real time, with the shipped durations.
#include "integration/release_channel/site_fixture.hpp"

namespace qv::test {
namespace {

class RealPauses : public SiteTest {};

TEST_F(RealPauses, FourAttemptsTwoSecondsApart) {
  site().set_rules({{"/gone", {{"status", 404}}}});
  auto start = std::chrono::steady_clock::now();
  auto r = https_get(site().url("/gone"));
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "сайт обновлений недоступен: http status: 404");
  EXPECT_EQ(site().requests_for("/gone").size(), 4u);
  EXPECT_GE(elapsed, std::chrono::seconds(6));
  EXPECT_LT(elapsed, std::chrono::seconds(8));
}

}  // namespace
}  // namespace qv::test
