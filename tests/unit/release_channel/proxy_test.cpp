#include "release_channel/proxy.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace qv {
namespace {

TEST(ProxyAddress, ParsesTheFormsTheEnvironmentUses) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"HTTP://proxy.local:8080/", "http://proxy.local:8080"},
      {"https://user:pa%20ss@proxy:443", "https://user:pa%20ss@proxy:443"},
      {"SOCKS://h:1080", "socks5://h:1080"},
      {"socks5h://[::1]:1080", "socks5h://[::1]:1080"},
      {"socks4a://h", "socks4a://h"},
      {"ftp://h:21", std::nullopt},
      {"://h", std::nullopt},
      {"http://", std::nullopt},
      {"h:99999", std::nullopt},
      {"h:8x", std::nullopt},
      {"not a proxy", std::nullopt},
      {"[::1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_proxy_address(c.text), c.want) << c.text;
}

class ProxyEnvironment : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* n :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"})
      unsetenv(n);
  }
};

TEST_F(ProxyEnvironment, TakesTheFirstUsableVariableInItsOrder) {
  EXPECT_FALSE(ProxySettings::from_environment().proxy);
  setenv("http_proxy", "h6:6", 1);
  setenv("HTTP_PROXY", "h5:5", 1);
  setenv("https_proxy", "h4:4", 1);
  setenv("HTTPS_PROXY", "h3:3", 1);
  setenv("all_proxy", "h2:2", 1);
  setenv("ALL_PROXY", "h1:1", 1);
  const char* expected[] = {"http://h1:1", "http://h2:2", "http://h3:3", "http://h4:4", "http://h5:5", "http://h6:6"};
  const char* names[] = {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(ProxySettings::from_environment().proxy, expected[i]);
    setenv(names[i], i % 2 ? "bad proxy" : "\xff\xfe", 1);  // unparsable, then not UTF-8: skipped
  }
  EXPECT_FALSE(ProxySettings::from_environment().proxy);
}

TEST_F(ProxyEnvironment, NoProxyEntriesMatchAsWritten) {
  setenv("HTTPS_PROXY", "proxy:1", 1);
  setenv("NO_PROXY", "Exact.Host,.suffix.org,*tail.net,10.1.*,192.168., spaced", 1);
  setenv("no_proxy", "*", 1);  // ignored: NO_PROXY is set
  auto s = ProxySettings::from_environment();
  struct Case {
    const char* host;
    bool direct;
  };
  const Case cases[] = {{"exact.host", true},  {"EXACT.HOST", true}, {"sub.exact.host", false}, {"a.suffix.org", true},
                        {"suffix.org", false}, {"mytail.net", true}, {"10.1.2.3", true},        {"10.10.2.3", false},
                        {"192.168.0.1", true}, {"spaced", false},    {"update.example", false}};
  for (const auto& c : cases) EXPECT_EQ(!s.proxy_for(c.host).has_value(), c.direct) << c.host;

  setenv("NO_PROXY", "\xff", 1);  // not UTF-8: no_proxy counts
  EXPECT_FALSE(ProxySettings::from_environment().proxy_for("anything"));
  unsetenv("NO_PROXY");
  setenv("no_proxy", "a,*", 1);
  EXPECT_FALSE(ProxySettings::from_environment().proxy_for("b"));
  setenv("no_proxy", "*.b", 1);
  EXPECT_TRUE(ProxySettings::from_environment().proxy_for("b"));
}

}  // namespace
}  // namespace qv
