// The agent client against the stand-in agent on the simulated server, through
// a real SSH forward: what the agent answers to each request, and how each
// answer the agent may be made to give is read.
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "agent_client/agent_client.hpp"
#include "integration/bed/bed.hpp"
#include "json/strict_reader.hpp"
#include "ssh/client.hpp"
#include "ssh/tunnel.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

class AgentClientOnBed : public ::testing::Test {
 protected:
  // Runs once for the suite. It starts the agent under a per-process token, forwards local traffic
  // to port 7447 on the server, then polls health up to 100 times at 100 ms. The loop ends
  // silently if health never answers, so later tests fail instead.
  static void SetUpTestSuite() {
    ASSERT_GE(sodium_init(), 0);
    token_ = "tok-" + std::to_string(::getpid()) + "-agent-client";
    Bed::start_standin_agent(token_, "bed-password");
    // An ASSERT inside start_standin_agent only leaves that helper, so setup must check for the
    // fatal failure itself before opening a session.
    if (::testing::Test::HasFatalFailure()) return;

    auto s = Bed::root_session();
    ASSERT_TRUE(s);
    // The session and tunnel live in heap objects behind static pointers for the whole suite;
    // TearDownTestSuite deletes the tunnel before the session.
    session_ = new std::shared_ptr<SshSession>(s);
    auto t = open_tunnel(*session_, 7447);
    ASSERT_TRUE(t.has_value()) << t.error().debug();
    // release() hands the tunnel to the raw pointer that TearDownTestSuite deletes.
    tunnel_ = t->release();
    for (int i = 0; i < 100; ++i) {
      auto r = agent_request(port(), health_request(port(), token_).view(), "");
      if (r && r->status == 200) break;
      std::this_thread::sleep_for(100ms);
    }
  }
  static void TearDownTestSuite() {
    delete tunnel_;
    delete session_;
  }
  // Every test starts and ends with an empty agent.json, so answers forced by one test cannot leak
  // into the next.
  void SetUp() override { Bed::knob("agent.json", "{}\n"); }
  void TearDown() override { Bed::knob("agent.json", "{}\n"); }

  // The forward's local port is used both to connect and in each request's Host header.
  static std::uint16_t port() { return tunnel_->local_port(); }

  static inline std::string token_;
  static inline std::shared_ptr<SshSession>* session_ = nullptr;
  static inline Tunnel* tunnel_ = nullptr;
};

TEST_F(AgentClientOnBed, HealthVersionAndEntryCode) {
  Bed::knob("agent.json", R"({"version":"2.3.4"})");
  auto health = agent_request(port(), health_request(port(), token_).view(), "");
  ASSERT_TRUE(health.has_value()) << health.error().debug();
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(parse_agent_version(health->body.view()), "2.3.4");

  auto entry = agent_request(port(), entry_code_request(port(), token_).view(), "");
  ASSERT_TRUE(entry.has_value()) << entry.error().debug();
  auto code = parse_entry_code_answer(entry->status, entry->body.view());
  ASSERT_TRUE(code.has_value()) << entry->body.view();
  EXPECT_FALSE(code->empty());

  // The agent saw exactly our heads: HTTP/1.1, the forward's port in Host, the token.
  std::string log = slurp(Bed::var("QV_BED_AGENT_REQUEST_LOG"));
  // The log ends with a newline, so searching back from size()-2 finds the start of the last line,
  // the entry-code request. With a single line rfind gives npos, and npos+1 wraps to 0.
  auto last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  auto entry_log = json::parse_strict(last);
  ASSERT_TRUE(entry_log.has_value()) << last;
  EXPECT_EQ((*entry_log)["path"], "/api/v1/entry-code");
  EXPECT_EQ((*entry_log)["version"], "HTTP/1.1");
  EXPECT_EQ((*entry_log)["headers"]["Host"], "127.0.0.1:" + std::to_string(port()));
  EXPECT_EQ((*entry_log)["headers"]["Connection"], "close");
  EXPECT_EQ((*entry_log)["bodyLength"], 0);
}

TEST_F(AgentClientOnBed, WrongTokenIsRejected) {
  // One extra character makes the token's hash differ from the stored token_sha256, so the agent
  // refuses the request.
  auto entry = agent_request(port(), entry_code_request(port(), token_ + "x").view(), "");
  ASSERT_TRUE(entry.has_value()) << entry.error().debug();
  EXPECT_EQ(parse_entry_code_answer(entry->status, entry->body.view()).error(), ServerError::token_rejected());
  auto health = agent_request(port(), health_request(port(), "nope").view(), "");
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->status, 401);
}

// Whatever the agent is made to answer, the entry code reader gives a code or
// the matching error, and a long answer is cut without failing.
TEST_F(AgentClientOnBed, UntrustedEntryCodeAnswers) {
  using K = ServerError::Kind;
  // Each pair is a fixed answer for the entry-code endpoint and the error kind the reader must
  // give: 404 means AgentTooOld, 401 means TokenRejected, and a 500, a numeric code or a non-JSON
  // body all mean AgentSilent.
  const std::pair<std::string, K> cases[] = {
      {R"({"status":404,"body":""})", K::AgentTooOld},
      {R"({"status":401,"body":"{}"})", K::TokenRejected},
      {R"({"status":500,"body":"{\"code\":\"x\"}"})", K::AgentSilent},
      {R"({"status":200,"body":"{\"code\":5}"})", K::AgentSilent},
      {R"({"status":200,"body":"not json"})", K::AgentSilent},
  };
  for (const auto& [fixed, kind] : cases) {
    SCOPED_TRACE(fixed);
    // Nests the fixed answer under endpoints, keyed by the request path.
    Bed::knob("agent.json", R"({"endpoints":{"/api/v1/entry-code":)" + fixed + "}}");
    auto entry = agent_request(port(), entry_code_request(port(), token_).view(), "");
    ASSERT_TRUE(entry.has_value()) << entry.error().debug();
    auto code = parse_entry_code_answer(entry->status, entry->body.view());
    ASSERT_FALSE(code.has_value());
    EXPECT_EQ(code.error().kind, kind);
  }

  // A 100,000-character body must come back as status 200 with only part of the body, between
  // 60,000 and 73,727 bytes, rather than as an error.
  Bed::knob("agent.json",
            R"({"endpoints":{"/api/v1/health":{"status":200,"body":")" + std::string(100'000, 'v') + "\"}}}");
  auto big = agent_request(port(), health_request(port(), token_).view(), "");
  ASSERT_TRUE(big.has_value()) << big.error().debug();
  EXPECT_EQ(big->status, 200);
  EXPECT_LT(big->body.size(), 73'727u);
  EXPECT_GT(big->body.size(), 60'000u);
}

TEST_F(AgentClientOnBed, SilentAgentTimesOut) {
  Bed::knob("agent.json", R"({"silent":true})");
  auto start = std::chrono::steady_clock::now();
  // Explicit deadlines of 1.5 s and 3 s against an agent that never answers; the whole call must
  // end with SshError::timeout in under 10 s.
  auto r = agent_request(port(), health_request(port(), token_).view(), "", AgentDeadlines{1500ms, 3000ms});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), SshError::timeout());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  // The forward still carries the next exchange.
  Bed::knob("agent.json", "{}\n");
  auto again = agent_request(port(), health_request(port(), token_).view(), "");
  ASSERT_TRUE(again.has_value()) << again.error().debug();
  EXPECT_EQ(again->status, 200);
}

}  // namespace
}  // namespace qv::test
