// agent_latest_version through quorvel-call built with the test trust anchors,
// as a page would call it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "integration/release_channel/site_fixture.hpp"
#include "support/test_release_key.hpp"

namespace qv::test {
namespace {

std::string call_agent_latest_version() {
  std::string cmd = std::string(std::getenv("QV_CALL_TESTSITE")) + " agent_latest_version '{}' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return out;
}

class AgentLatestVersion : public SiteTest {};

TEST_F(AgentLatestVersion, AnswersTheSignedVersionOrNull) {
  site().put("/bin/a", "agent");
  std::string m = site().agent_manifest("1.7.0-rc.1", {{"x86_64", "/bin/a"}});
  site().put_signed("/updates/agent.json", m);
  EXPECT_EQ(call_agent_latest_version(), "{\"ok\":true,\"value\":\"1.7.0-rc.1\"}\n");

  site().put("/updates/agent.json.sig", sign_base64(m, kOtherSeed));
  EXPECT_EQ(call_agent_latest_version(), "{\"ok\":true,\"value\":null}\n");

  site().put_signed("/updates/agent.json", "{\"version\": 7, \"binaries\": {}}");
  EXPECT_EQ(call_agent_latest_version(), "{\"ok\":true,\"value\":null}\n");

  // Down: the transfer's four attempts and three pauses, then null.
  site().stop();
  EXPECT_EQ(call_agent_latest_version(), "{\"ok\":true,\"value\":null}\n");
  site_.reset();
}

}  // namespace
}  // namespace qv::test
