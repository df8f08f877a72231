// Links that die under a session: the server goes silent (its end of the link
// is taken down), which TCP alone would notice only after ~15 minutes.
#include <poll.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "integration/ssh/ssh_env.hpp"
#include "ssh/tunnel.hpp"
#include "support/build_speed.hpp"
#include "support/process.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kInterval = 300ms;
constexpr int kCount = 3;
// The last keep-alive goes unanswered for one interval more.
constexpr auto kBound = kInterval * (kCount + 1);
// Beyond the bound, for a loaded machine.
const auto kSlack = 1s * kBuildSlowdown;

SshClientSettings short_keepalives() {
  SshClientSettings s;
  s.keepalive_interval = kInterval;
  s.keepalive_count = kCount;
  return s;
}

// Takes the server's end of the link down, and up again when the test ends.
class LinkCut {
 public:
  LinkCut() { ok_ = set("down"); }
  ~LinkCut() { set("up"); }
  bool ok() const { return ok_; }

 private:
  static bool set(const char* state) {
    std::string ns = env("QV_SERVER_NETNS");
    ChildProcess ip({"ip", "-n", ns, "link", "set", ns + "v", state});
    return ip.started() && ip.wait() == 0;
  }
  bool ok_ = false;
};

// How long finding the dead link took, for the notes.
void print_found(const char* under, Clock::duration took) {
  std::printf("dead link under %s found after %lld ms (bound %lld ms)\n", under,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
              static_cast<long long>(kBound.count()));
}

// True when the local end of a forwarded connection is closed within `limit`.
bool ends_within(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  char c;
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

TEST(SshDeadLink, SessionUnderAnOpenForwardIsLostWithinTheBound) {
  auto session = login(short_keepalives(), server());
  ASSERT_TRUE(session);
  auto tunnel = open_tunnel(session, 7447);
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error().debug();
  std::uint16_t port = (*tunnel)->local_port();
  int fd = dial(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, "before"));
  ASSERT_EQ(read_n(fd, 6), "before");

  LinkCut cut;
  ASSERT_TRUE(cut.ok());
  auto start = Clock::now();
  EXPECT_TRUE(ends_within(fd, kBound + kSlack)) << "the forwarded connection must end";
  EXPECT_TRUE(eventually([&] { return !session->is_open(); }, kSlack));
  auto took = Clock::now() - start;
  EXPECT_LT(took, kBound + kSlack);
  // The listener closes just after the session is marked lost.
  EXPECT_TRUE(eventually(
      [&] {
        int late = dial(port);
        if (late >= 0) ::close(late);
        return late < 0;
      },
      kSlack))
      << "the forward must refuse new connections";
  ::close(fd);
  if (!session->is_open()) print_found("a forward", took);
}

TEST(SshDeadLink, RunningCommandFailsWithTheSessionLostWithinTheBound) {
  auto session = login(short_keepalives(), server());
  ASSERT_TRUE(session);
  auto command = std::async(std::launch::async, [&] { return run_command(15s, *session, "sleep 14"); });
  std::this_thread::sleep_for(500ms);  // the command is running

  LinkCut cut;
  ASSERT_TRUE(cut.ok());
  auto start = Clock::now();
  ASSERT_EQ(command.wait_for(kBound + kSlack), std::future_status::ready);
  auto took = Clock::now() - start;
  auto out = command.get();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), SshError::protocol("соединение потеряно"));
  EXPECT_FALSE(session->is_open());
  if (!session->is_open()) print_found("a command", took);
}

// A server window's page may say nothing for long: the server answers the
// keep-alives, so its session stays over many intervals.
TEST(SshDeadLink, HealthyIdleForwardStaysOverManyIntervals) {
  auto settings = short_keepalives();
  settings.inactivity_limit = 800ms;
  auto session = login(settings, server());
  ASSERT_TRUE(session);
  auto tunnel = open_tunnel(session, 7447);
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error().debug();
  std::this_thread::sleep_for(kInterval * 10);
  ASSERT_TRUE(session->is_open());
  int fd = dial((*tunnel)->local_port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, "still here"));
  EXPECT_EQ(read_n(fd, 10), "still here");
  ::close(fd);
}

// Answered keep-alives are not activity: with nothing open the session still
// ends by the inactivity limit.
TEST(SshDeadLink, KeepalivesDoNotHoldAnIdleSession) {
  auto settings = short_keepalives();
  settings.inactivity_limit = 800ms;
  auto session = login(settings, server());
  ASSERT_TRUE(session);
  EXPECT_TRUE(run_command(10s, *session, "true").has_value());
  EXPECT_TRUE(eventually([&] { return !session->is_open(); }, 3s * kBuildSlowdown));
}

}  // namespace
}  // namespace qv::test
