#include "release_channel/https_get.hpp"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "integration/release_channel/site_fixture.hpp"

namespace qv::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

class HttpsGet : public SiteTest {};

std::string unreachable_text(const std::expected<Bytes, UpdateError>& r) {
  if (r) return "succeeded";
  EXPECT_EQ(r.error().kind, UpdateError::Kind::Unreachable);
  return r.error().message();
}

TEST_F(HttpsGet, ResumesABrokenBodyWithRangeAndStartsOverOnA200) {
  const std::string body = pattern(50000);
  site().put("/bin", body);

  site().set_rules({{"/bin", {{"sequence", json::array({{{"cutAfter", 10000}}, json::object()})}}}});
  auto resumed = https_get(site().url("/bin"), quick());
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(str(*resumed), body);
  auto log = site().requests_for("/bin");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["range"], nullptr);
  EXPECT_EQ(log[1]["range"], "bytes=10000-");
  EXPECT_EQ(log[1]["status"], 206);

  site().clear_log();
  site().set_rules({{"/bin", {{"sequence", json::array({{{"cutAfter", 10000}}, {{"range", "ignore"}}})}}}});
  auto restarted = https_get(site().url("/bin"), quick());
  ASSERT_TRUE(restarted) << restarted.error().message();
  EXPECT_EQ(str(*restarted), body) << "a 200 answer replaces what was held";
  log = site().requests_for("/bin");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["range"], "bytes=10000-");
  EXPECT_EQ(log[1]["status"], 200);

  site().clear_log();
  site().set_rules({{"/bin", {{"partial", true}}}});
  auto partial_first = https_get(site().url("/bin"), quick());
  ASSERT_TRUE(partial_first);
  EXPECT_EQ(str(*partial_first), body) << "a 206 to a request without Range is the whole body";
}

TEST_F(HttpsGet, RetriesFourTimesWithAPauseAfterEachOfTheFirstThree) {
  site().set_rules({{"/missing", {{"status", 404}}}});
  TransferSettings s = quick();
  s.pause = std::chrono::milliseconds(300);
  auto start = Clock::now();
  auto r = https_get(site().url("/missing"), s);
  auto elapsed = Clock::now() - start;
  EXPECT_EQ(unreachable_text(r), "сайт обновлений недоступен: http status: 404");
  EXPECT_EQ(site().requests_for("/missing").size(), 4u);
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::milliseconds(1200 + 3000)) << "no pause after the last attempt";

  // A server error once, then the file.
  site().put("/flaky", "fine");
  site().set_rules({{"/flaky", {{"sequence", json::array({{{"status", 503}}, json::object()})}}}});
  auto flaky = https_get(site().url("/flaky"), quick());
  ASSERT_TRUE(flaky);
  EXPECT_EQ(str(*flaky), "fine");
}

TEST_F(HttpsGet, FollowsTenRedirectsAndRefusesTheEleventh) {
  site().put("/target", "arrived");
  auto ten = https_get(site().url("/redirect/10/target"), quick());
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(str(*ten), "arrived");

  site().clear_log();
  auto eleven = https_get(site().url("/redirect/11/target"), quick());
  EXPECT_EQ(unreachable_text(eleven), "сайт обновлений недоступен: too many redirects: more than 10");
  EXPECT_TRUE(site().requests_for("/target").empty());
  EXPECT_EQ(site().requests().size(), 4u * 11u);

  // Leaving https on the way is refused as well.
  site().clear_log();
  site().set_rules({{"/down", {{"status", 302}, {"location", "http://127.0.0.1:" + std::to_string(site().port()) + "/target"}}}});
  auto downgraded = https_get(site().url("/down"), quick());
  ASSERT_FALSE(downgraded);
  EXPECT_TRUE(site().requests_for("/target").empty());
}

TEST_F(HttpsGet, RefusesAddressesThatAreNotHttpsWithoutARequest) {
  for (std::string url : {"http://127.0.0.1:" + std::to_string(site().port()) + "/x",
                          "HTTPS://127.0.0.1:" + std::to_string(site().port()) + "/x", std::string("https:/"),
                          std::string("")}) {
    auto start = Clock::now();
    auto r = https_get(url, {});
    EXPECT_EQ(unreachable_text(r), "сайт обновлений недоступен: адрес обновления должен быть https: " + url);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << "no pause";
  }
  EXPECT_TRUE(site().requests().empty());
}

TEST_F(HttpsGet, CapsTheBodyBelow64MiB) {
  site().set_rules({{"/just-below", {{"size", kMaxBody - 1}}}});
  auto below = https_get(site().url("/just-below"), quick());
  ASSERT_TRUE(below) << below.error().message();
  ASSERT_EQ(below->size(), kMaxBody - 1);
  EXPECT_EQ((*below)[kMaxBody - 2], static_cast<char>((kMaxBody - 2) % 251));

  // The cap is reached in attempt 1; the rest is asked for and refused unread.
  site().clear_log();
  site().set_rules({{"/over", {{"size", kMaxBody + 100}}}});
  auto over = https_get(site().url("/over"), quick());
  EXPECT_EQ(unreachable_text(over), "сайт обновлений недоступен: файл больше допустимого");
  auto log = site().requests_for("/over");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1]["range"], "bytes=67108864-");
  EXPECT_EQ(log[3]["status"], 206);

  site().clear_log();
  site().set_rules({{"/exact", {{"size", kMaxBody}, {"range", "ignore"}}}});
  auto exact = https_get(site().url("/exact"), quick());
  EXPECT_EQ(unreachable_text(exact),
            "сайт обновлений недоступен: the response body is larger than request limit: 67108864");
}

TEST_F(HttpsGet, TimesOutASilentHeadOrBodyAndGoesOn) {
  const std::string body = pattern(20000);
  site().put("/slow", body);
  site().set_rules({{"/slow", {{"sequence", json::array({{{"stallHead", 4000}}, json::object()})}}}});
  auto head = https_get(site().url("/slow"), quick());
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(str(*head), body);
  EXPECT_EQ(site().requests_for("/slow").size(), 2u);

  site().clear_log();
  site().set_rules(
      {{"/slow", {{"sequence", json::array({{{"stallAfter", 5000}, {"stallBody", 4000}}, json::object()})}}}});
  auto stalled = https_get(site().url("/slow"), quick());
  ASSERT_TRUE(stalled) << stalled.error().message();
  EXPECT_EQ(str(*stalled), body);
  auto log = site().requests_for("/slow");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["range"], "bytes=5000-");

  site().clear_log();
  site().set_rules({{"/slow", {{"stallHead", 4000}}}});
  TransferSettings s = quick();
  s.pause = std::chrono::milliseconds(1);
  EXPECT_EQ(unreachable_text(https_get(site().url("/slow"), s)),
            "сайт обновлений недоступен: timeout: receive response");
}

TEST_F(HttpsGet, RefusesACertificateFromACaOutsideTheRoots) {
  site().put("/file", "secret");
  Pki other = make_pki(fs::path(std::getenv("QV_TEST_TMP")) / "other-ca");
  setenv("QV_TEST_UPDATE_ROOTS", other.ca.c_str(), 1);
  auto r = https_get(site().url("/file"), quick());
  std::string text = unreachable_text(r);
  EXPECT_NE(text.find("SSL certificate problem"), std::string::npos) << text;
  EXPECT_TRUE(site().requests().empty());
}

TEST_F(HttpsGet, ReportsTheLastFailureWhenNothingListens) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  auto r = https_get("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x", quick());
  std::string text = unreachable_text(r);
  EXPECT_NE(text.find("Couldn't connect to server"), std::string::npos) << text;
}

}  // namespace
}  // namespace qv::test
