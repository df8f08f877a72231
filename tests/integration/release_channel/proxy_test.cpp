// Proxies from the environment, through a real HTTP CONNECT proxy (tinyproxy).
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "integration/release_channel/site_fixture.hpp"

namespace qv::test {
namespace {

// A port nothing listens on (for a moment at least).
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 makes the kernel assign a port, which getsockname then reads back.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Runs one tinyproxy for the whole suite and reads its log to count CONNECT tunnels to the site.
class Proxy : public SiteTest {
 protected:
  static void SetUpTestSuite() {
    SiteTest::SetUpTestSuite();
    fs::path dir = fs::path(std::getenv("QV_TEST_TMP")) / "tinyproxy";
    fs::create_directories(dir);
    log_ = dir / "log";
    port_ = free_port();
    // The proxy listens on loopback, accepts only loopback clients, and allows CONNECT only to the
    // site's port.
    std::ofstream(dir / "conf") << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" << log_.string()
                                << "\"\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\nConnectPort " << site_->port()
                                << "\n";
    // The child execs tinyproxy with -d, so pid_ is the proxy itself and TearDownTestSuite can
    // signal and reap it; 127 is the exit code if exec fails.
    pid_ = fork();
    if (pid_ == 0) {
      execlp("tinyproxy", "tinyproxy", "-d", "-c", (dir / "conf").c_str(), nullptr);
      _exit(127);
    }
    // Waits up to 200 × 25 ms = 5 s for the proxy to log that it accepts connections; if it never
    // does, the tests go on and fail on their own checks.
    for (int i = 0; i < 200; ++i) {
      if (read_file(log_).find("Accepting connections") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  static void TearDownTestSuite() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  void SetUp() override {
    SiteTest::SetUp();
    // Both spellings of every proxy variable are cleared, so each test starts with direct
    // connections.
    for (const char* n :
         {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"})
      unsetenv(n);
    site().put("/file", "through");
  }

  static std::string good() { return "http://127.0.0.1:" + std::to_string(port_); }
  // No scheme, and a closed port, so any transfer sent through this proxy fails.
  static std::string dead() { return "127.0.0.1:" + std::to_string(free_port()); }
  static std::size_t tunnels() {
    // Counts every CONNECT line naming the site's port; get() compares the count before and after
    // one transfer.
    std::string log = read_file(log_), needle = "CONNECT 127.0.0.1:" + std::to_string(site_->port());
    std::size_t n = 0;
    for (auto at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  }
  // The body, or "failed"; and whether the proxy carried it.
  static std::pair<std::string, bool> get() {
    std::size_t before = tunnels();
    auto r = https_get(site().url("/file"), quick());
    return {r ? str(*r) : "failed", tunnels() > before};
  }

  static inline fs::path log_;
  static inline int port_ = 0;
  static inline pid_t pid_ = -1;
};

TEST_F(Proxy, UsesTheFirstUsableVariable) {
  EXPECT_EQ(get(), std::make_pair(std::string("through"), false)) << "no variable: direct";

  setenv("HTTPS_PROXY", good().c_str(), 1);
  EXPECT_EQ(get(), std::make_pair(std::string("through"), true));

  // The unparsable ALL_PROXY is skipped, and HTTPS_PROXY is chosen before the dead HTTP_PROXY.
  setenv("ALL_PROXY", "::not a proxy::", 1);
  setenv("HTTP_PROXY", dead().c_str(), 1);
  EXPECT_EQ(get(), std::make_pair(std::string("through"), true)) << "an unparsable ALL_PROXY is skipped";

  // The dead lower-case all_proxy now wins over the working HTTPS_PROXY.
  setenv("all_proxy", dead().c_str(), 1);
  EXPECT_EQ(get().first, "failed") << "all_proxy comes before HTTPS_PROXY";

  unsetenv("ALL_PROXY");
  unsetenv("all_proxy");
  unsetenv("HTTPS_PROXY");
  unsetenv("HTTP_PROXY");
  setenv("http_proxy", good().c_str(), 1);
  EXPECT_EQ(get(), std::make_pair(std::string("through"), true)) << "http_proxy serves https requests too";
}

// With a dead proxy set, only a NO_PROXY match lets the transfer through directly.
TEST_F(Proxy, NoProxyBypassesAndOnlyTheUpperCaseFormCountsWhenSet) {
  setenv("HTTPS_PROXY", dead().c_str(), 1);
  EXPECT_EQ(get().first, "failed");

  // An exact host entry, a leading-dot suffix and a "127.*" entry each bypass the proxy.
  setenv("NO_PROXY", "example.org,127.0.0.1", 1);
  EXPECT_EQ(get(), std::make_pair(std::string("through"), false));
  setenv("NO_PROXY", ".0.0.1", 1);
  EXPECT_EQ(get(), std::make_pair(std::string("through"), false));
  setenv("NO_PROXY", "127.*", 1);
  EXPECT_EQ(get(), std::make_pair(std::string("through"), false));

  setenv("NO_PROXY", "example.org", 1);
  setenv("no_proxy", "127.0.0.1", 1);
  EXPECT_EQ(get().first, "failed") << "no_proxy is not read while NO_PROXY is set";
  unsetenv("NO_PROXY");
  EXPECT_EQ(get(), std::make_pair(std::string("through"), false));

  setenv("HTTPS_PROXY", good().c_str(), 1);
  // The leading blank keeps the entry from matching, so the working proxy carries the transfer.
  setenv("no_proxy", " 127.0.0.1", 1);
  EXPECT_EQ(get(), std::make_pair(std::string("through"), true)) << "entries are used as written";
}

}  // namespace
}  // namespace qv::test
