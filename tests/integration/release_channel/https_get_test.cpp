/*
 * Integration tests for https_get, run against the local update site that the SiteTest fixture
 * shares across the whole test program. Each test sets per-path rules on the site (status codes,
 * cut or stalled bodies, range handling, validators, or a "sequence" of such rules for successive
 * requests). It then calls https_get, usually with the short quick() timings, and checks two
 * things: the returned bytes or error text, and the site's request log (Range sent, status
 * answered, If-Range named, ETag given). SiteTest::SetUp resets rules and log before each test,
 * and tests with several phases call clear_log before each new phase so that requests_for sees
 * only that phase.
 */
#include "release_channel/https_get.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "integration/release_channel/site_fixture.hpp"

namespace qv::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Adds nothing to SiteTest, so every HttpsGet test uses the same site and the quick() settings.
class HttpsGet : public SiteTest {};

// On success it returns "succeeded", so comparing with an expected error text fails with a
// readable value. On failure it also records a non-fatal check that the error kind is Unreachable.
std::string unreachable_text(const std::expected<Bytes, UpdateError>& r) {
  if (r) return "succeeded";
  EXPECT_EQ(r.error().kind, UpdateError::Kind::Unreachable);
  return r.error().message();
}

// Three phases on one 50000-byte file: a resume answered with 206, a resume answered with 200, and
// a 206 given to a first request.
TEST_F(HttpsGet, ResumesABrokenBodyWithRangeAndStartsOverOnA200) {
  const std::string body = pattern(50000);
  site().put("/bin", body);

  // The first request is cut after 10000 bytes and the second is served normally, so https_get
  // must ask for "bytes=10000-" and append the 206 answer.
  site().set_rules({{"/bin", {{"sequence", json::array({{{"cutAfter", 10000}}, json::object()})}}}});
  auto resumed = https_get(site().url("/bin"), quick());
  ASSERT_TRUE(resumed) << resumed.error().message();
  EXPECT_EQ(str(*resumed), body);
  auto log = site().requests_for("/bin");
  ASSERT_EQ(log.size(), 2u);
  // A null entry means the first request sent no Range header.
  EXPECT_EQ(log[0]["range"], nullptr);
  EXPECT_EQ(log[1]["range"], "bytes=10000-");
  EXPECT_EQ(log[1]["status"], 206);

  site().clear_log();
  // The resumed request gets the whole file with 200. Keeping the 10000 held bytes would give
  // 60000, so the result equalling body proves the held bytes were dropped.
  site().set_rules({{"/bin", {{"sequence", json::array({{{"cutAfter", 10000}}, {{"range", "ignore"}}})}}}});
  auto restarted = https_get(site().url("/bin"), quick());
  ASSERT_TRUE(restarted) << restarted.error().message();
  EXPECT_EQ(str(*restarted), body) << "a 200 answer replaces what was held";
  log = site().requests_for("/bin");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["range"], "bytes=10000-");
  EXPECT_EQ(log[1]["status"], 200);

  site().clear_log();
  // The site answers 206 even to the first request, which asked for no range.
  site().set_rules({{"/bin", {{"partial", true}}}});
  auto partial_first = https_get(site().url("/bin"), quick());
  ASSERT_TRUE(partial_first);
  EXPECT_EQ(str(*partial_first), body) << "a 206 to a request without Range is the whole body";
}

// A resumed answer is appended only when it continues the held bytes of the
// same file; anything else starts the body over.
TEST_F(HttpsGet, StartsOverWhenTheResumedAnswerDoesNotContinueTheHeldBytes) {
  // v1 and v2 have the same length but differ at every byte, because XOR with 0x55 changes each
  // char; only a validator can tell them apart.
  const std::string v1 = pattern(50000);
  std::string v2 = v1;
  for (char& c : v2) c = static_cast<char>(c ^ 0x55);
  // At 5000 bytes this file is shorter than the 10000 bytes already held, so a resume from 10000
  // points past its end.
  const std::string shorter = pattern(5000);
  site().put("/bin", v1);
  site().put("/bin-v2", v2);
  site().put("/bin-short", shorter);
  // Modification times an hour apart give each file its own date, so a date-only If-Range can tell
  // them apart.
  const auto now = fs::file_time_type::clock::now();
  site().set_modified("/bin", now - std::chrono::hours(3));
  site().set_modified("/bin-v2", now - std::chrono::hours(2));
  site().set_modified("/bin-short", now - std::chrono::hours(1));

  // Which kind of value the second request is expected to carry in If-Range.
  enum class Validator { Etag, Date, None };
  // Expected Range header (null for none) and status of one logged request.
  struct Step {
    json range;
    int status;
  };
  // result refers to one of the file strings above, so each case compares against the real bytes.
  struct Case {
    const char* name;
    json sequence;
    const std::string& result;
    Validator if_range;  // what the resumed request names
    std::vector<Step> log;
  };
  // Most cases begin with this rule: the first request is cut after 10000 bytes.
  const json cut = {{"cutAfter", 10000}};
  const json no_range = nullptr;
  // For example, in "a 206 from byte 0" the resume gets a 206 whose content starts at byte 0 and
  // so does not continue the held bytes; the client then makes a third, plain request and gets
  // 200. In the "If-Range ignored" cases the site answers 206 or 416 from another file, and again
  // a plain third request follows. Without validators no resume is tried at all.
  const Case cases[] = {
      {"a 206 from byte 0",
       json::array({cut, {{"rangeStart", 0}}, json::object()}),
       v1,
       Validator::Etag,
       {{no_range, 200}, {"bytes=10000-", 206}, {no_range, 200}}},
      {"replaced; the site checks If-Range",
       json::array({cut, {{"file", "/bin-v2"}}}),
       v2,
       Validator::Etag,
       {{no_range, 200}, {"bytes=10000-", 200}}},
      {"replaced; only dates",
       json::array({{{"cutAfter", 10000}, {"validators", "date"}}, {{"file", "/bin-v2"}, {"validators", "date"}}}),
       v2,
       Validator::Date,
       {{no_range, 200}, {"bytes=10000-", 200}}},
      {"replaced; If-Range ignored",
       json::array({cut, {{"file", "/bin-v2"}, {"ifRange", "ignore"}}, {{"file", "/bin-v2"}}}),
       v2,
       Validator::Etag,
       {{no_range, 200}, {"bytes=10000-", 206}, {no_range, 200}}},
      {"replaced by a shorter file; If-Range ignored",
       json::array({cut, {{"file", "/bin-short"}, {"ifRange", "ignore"}}, {{"file", "/bin-short"}}}),
       shorter,
       Validator::Etag,
       {{no_range, 200}, {"bytes=10000-", 416}, {no_range, 200}}},
      // Without a validator a resume could not tell a replaced file from the same one.
      {"the same file without validators",
       json::array({{{"cutAfter", 10000}, {"validators", "none"}}, {{"validators", "none"}}}),
       v1,
       Validator::None,
       {{no_range, 200}, {no_range, 200}}},
      {"replaced; no validators",
       json::array({{{"cutAfter", 10000}, {"validators", "none"}}, {{"file", "/bin-v2"}, {"validators", "none"}}}),
       v2,
       Validator::None,
       {{no_range, 200}, {no_range, 200}}},
  };
  // Each case starts with an empty log and puts its sequence on /bin only; other files are reached
  // through the rule's "file" key.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site().clear_log();
    site().set_rules({{"/bin", {{"sequence", c.sequence}}}});
    auto r = https_get(site().url("/bin"), quick());
    ASSERT_TRUE(r) << r.error().message();
    // The size is checked apart from the content, and the content through EXPECT_TRUE, so a
    // failure does not print strings of tens of thousands of bytes.
    EXPECT_EQ(r->size(), c.result.size());
    EXPECT_TRUE(str(*r) == c.result);
    auto log = site().requests_for("/bin");
    ASSERT_EQ(log.size(), c.log.size());
    for (std::size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i]["range"], c.log[i].range) << "request " << i;
      EXPECT_EQ(log[i]["status"], c.log[i].status) << "request " << i;
    }
    // log[1] is the second request in every case, whether or not it was a resume.
    const json& named = log[1]["ifRange"];
    switch (c.if_range) {
      // The resume must repeat the ETag that the first answer gave.
      case Validator::Etag: EXPECT_EQ(named, log[0]["etag"]); break;
      case Validator::Date:
        // A date validator must be an HTTP date string ending in " GMT"; its exact value is not
        // checked.
        EXPECT_TRUE(named.is_string() && named.get<std::string>().ends_with(" GMT")) << named;
        break;
      case Validator::None: EXPECT_EQ(named, nullptr); break;
    }
  }
}

// With a 300 ms pause, four attempts need three pauses, so at least 900 ms pass. Four pauses would
// take 1200 ms; the extra 3000 ms is room for the requests themselves.
TEST_F(HttpsGet, RetriesFourTimesWithAPauseAfterEachOfTheFirstThree) {
  // A 404 counts as a failed attempt and is retried like any other failure.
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
  // The first attempt gets 503 and the second gets the file, so a single server error costs one
  // retry.
  site().set_rules({{"/flaky", {{"sequence", json::array({{{"status", 503}}, json::object()})}}}});
  auto flaky = https_get(site().url("/flaky"), quick());
  ASSERT_TRUE(flaky);
  EXPECT_EQ(str(*flaky), "fine");
}

// Each /redirect/N/target hop is followed; ten hops reach the file, eleven are refused.
TEST_F(HttpsGet, FollowsTenRedirectsAndRefusesTheEleventh) {
  site().put("/target", "arrived");
  auto ten = https_get(site().url("/redirect/10/target"), quick());
  ASSERT_TRUE(ten) << ten.error().message();
  EXPECT_EQ(str(*ten), "arrived");

  site().clear_log();
  auto eleven = https_get(site().url("/redirect/11/target"), quick());
  // The error text reports that the limit of 10 was passed.
  EXPECT_EQ(unreachable_text(eleven), "сайт обновлений недоступен: too many redirects: more than 10");
  EXPECT_TRUE(site().requests_for("/target").empty());
  // Each of the four attempts makes 11 requests before it refuses the next redirect, and the
  // refused failure is retried like the others.
  EXPECT_EQ(site().requests().size(), 4u * 11u);

  // Leaving https on the way is refused as well.
  site().clear_log();
  // A 302 to plain http on the same port must fail without the target ever being fetched.
  site().set_rules(
      {{"/down", {{"status", 302}, {"location", "http://127.0.0.1:" + std::to_string(site().port()) + "/target"}}}});
  auto downgraded = https_get(site().url("/down"), quick());
  ASSERT_FALSE(downgraded);
  EXPECT_TRUE(site().requests_for("/target").empty());
}

TEST_F(HttpsGet, RefusesAddressesThatAreNotHttpsWithoutARequest) {
  for (std::string url :
       {"http://127.0.0.1:" + std::to_string(site().port()) + "/x",
        "HTTPS://127.0.0.1:" + std::to_string(site().port()) + "/x", std::string("https:/"), std::string("")}) {
    auto start = Clock::now();
    // Default settings keep their full pauses, so finishing in under 500 ms shows that no retry
    // pause was taken.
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
  // The first attempt reads up to the cap of 67108864 bytes. The three retries ask for the rest
  // from that offset; each gets a 206 and is refused without reading it.
  site().set_rules({{"/over", {{"size", kMaxBody + 100}}}});
  auto over = https_get(site().url("/over"), quick());
  EXPECT_EQ(unreachable_text(over), "сайт обновлений недоступен: файл больше допустимого");
  auto log = site().requests_for("/over");
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1]["range"], "bytes=67108864-");
  EXPECT_EQ(log[3]["status"], 206);

  site().clear_log();
  // With ranges ignored, every attempt gets the whole 67108864-byte body. A body of exactly the
  // cap is refused as well, so accepted bodies stay strictly below 64 MiB.
  site().set_rules({{"/exact", {{"size", kMaxBody}, {"range", "ignore"}}}});
  auto exact = https_get(site().url("/exact"), quick());
  EXPECT_EQ(unreachable_text(exact),
            "сайт обновлений недоступен: the response body is larger than request limit: 67108864");
}

TEST_F(HttpsGet, TimesOutASilentHeadOrBodyAndGoesOn) {
  const std::string body = pattern(20000);
  site().put("/slow", body);
  // A 4000 ms stall before the headers is longer than quick()'s 700 ms head_timeout, so the first
  // attempt times out and the second succeeds.
  site().set_rules({{"/slow", {{"sequence", json::array({{{"stallHead", 4000}}, json::object()})}}}});
  auto head = https_get(site().url("/slow"), quick());
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(str(*head), body);
  EXPECT_EQ(site().requests_for("/slow").size(), 2u);

  site().clear_log();
  // The body stalls after 5000 bytes for longer than the 700 ms body_timeout, so the retry resumes
  // with "bytes=5000-".
  site().set_rules(
      {{"/slow", {{"sequence", json::array({{{"stallAfter", 5000}, {"stallBody", 4000}}, json::object()})}}}});
  auto stalled = https_get(site().url("/slow"), quick());
  ASSERT_TRUE(stalled) << stalled.error().message();
  EXPECT_EQ(str(*stalled), body);
  auto log = site().requests_for("/slow");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["range"], "bytes=5000-");

  site().clear_log();
  // Every attempt stalls before the headers. A 1 ms pause keeps the four timeouts quick, and the
  // last one's text is the reported error.
  site().set_rules({{"/slow", {{"stallHead", 4000}}}});
  TransferSettings s = quick();
  s.pause = std::chrono::milliseconds(1);
  EXPECT_EQ(unreachable_text(https_get(site().url("/slow"), s)),
            "сайт обновлений недоступен: timeout: receive response");
}

TEST_F(HttpsGet, RefusesACertificateFromACaOutsideTheRoots) {
  site().put("/file", "secret");
  // A second, unrelated CA is made the only update root, so the site's certificate no longer
  // chains to a trusted root.
  Pki other = make_pki(fs::path(std::getenv("QV_TEST_TMP")) / "other-ca");
  setenv("QV_TEST_UPDATE_ROOTS", other.ca.c_str(), 1);
  auto r = https_get(site().url("/file"), quick());
  std::string text = unreachable_text(r);
  EXPECT_NE(text.find("SSL certificate problem"), std::string::npos) << text;
  // The handshake fails before any HTTP request, so the site logs nothing.
  EXPECT_TRUE(site().requests().empty());
}

TEST_F(HttpsGet, ReportsTheLastFailureWhenNothingListens) {
  // Binding port 0 on loopback lets the kernel choose a free port; closing the socket leaves
  // nothing listening there, so the connection is refused.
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
