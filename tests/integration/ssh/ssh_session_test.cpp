// Commands, channels, the session registry and the port forward on real sessions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <random>
#include <thread>

#include "integration/ssh/ssh_env.hpp"
#include "ssh/sessions.hpp"
#include "ssh/tunnel.hpp"
#include "support/build_speed.hpp"
#include "support/files.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Fixture that gives each test a fresh logged-in session and disconnects it afterwards.
class SshSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = login(settings, server());
    // An assertion failing in SetUp ends the test before its body runs, and session may then be
    // null.
    ASSERT_TRUE(session);
  }
  void TearDown() override {
    // The null check covers a login that failed in SetUp.
    if (session) session->disconnect();
  }
  SshClientSettings settings;
  std::shared_ptr<SshSession> session;
};

TEST_F(SshSessionTest, CommandOutputStatusAndInput) {
  // The command writes 3145728 bytes of 'x', then one line to stderr, then exits 3. The checks
  // expect stdout cut to exactly kCommandStreamLimit bytes of 'x', while stderr and the exit
  // status still arrive in full.
  auto out = run_command(20s, *session, "head -c 3145728 /dev/zero | tr '\\0' x; echo oops >&2; exit 3");
  ASSERT_TRUE(out.has_value()) << out.error().debug();
  EXPECT_EQ(out->stdout_text.size(), kCommandStreamLimit);
  EXPECT_EQ(out->stdout_text.find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(out->stderr_text, "oops\n");
  EXPECT_EQ(out->exit_status, 3u);

  // 300,000 bytes plus "end" go through cat and must come back byte for byte, followed by
  // "done\n".
  std::string input(300'000, 'i');
  input += "end";
  auto echoed = run_command(20s, *session, "cat; echo done", input);
  ASSERT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed->stdout_text, input + "done\n");
  EXPECT_EQ(echoed->exit_status, 0u);

  // An explicitly empty input must still reach the command as end of input. Otherwise cat would
  // wait until the 10 s timeout, and "read-all" would never be printed.
  auto sudo_like = run_command(10s, *session, "cat >/dev/null; echo read-all", std::string());
  ASSERT_TRUE(sudo_like.has_value());
  EXPECT_EQ(sudo_like->stdout_text, "read-all\n");

  // printf writes the byte 0xFF, which is not valid UTF-8. The expected text holds the UTF-8
  // replacement character in its place, between 'a' and 'b'.
  auto invalid = run_command(10s, *session, "printf 'a\\377b'");
  ASSERT_TRUE(invalid.has_value());
  EXPECT_EQ(invalid->stdout_text,
            "a\xEF\xBF\xBD"
            "b");

  // The shell kills itself with SIGKILL. The output printed before that is kept, and no exit
  // status is reported.
  auto killed = run_command(10s, *session, "echo before; kill -9 $$");
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->stdout_text, "before\n");
  EXPECT_FALSE(killed->exit_status.has_value());

  auto start = std::chrono::steady_clock::now();
  // A 700 ms timeout on a 5 s sleep must give SshError::timeout(), and the call must return in
  // under 3 s.
  auto slow = run_command(700ms, *session, "sleep 5");
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), SshError::timeout());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The session is still good after a command was abandoned.
  auto after = run_command(10s, *session, "echo ok");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->stdout_text, "ok\n");
}

TEST_F(SshSessionTest, SubsystemAndDirectChannelsFromOtherThreads) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  auto sftp = session->open_subsystem("sftp", deadline);
  ASSERT_TRUE(sftp.has_value()) << sftp.error().debug();
  const char init[] = {0, 0, 0, 5, 1, 0, 0, 0, 3};  // SSH_FXP_INIT, version 3
  ASSERT_TRUE(write_all(sftp->stream.get(), std::string(init, sizeof init)));
  // The reply header is 9 bytes: a 4-byte length, the type byte at index 4, and a 4-byte version
  // at indexes 5 to 8.
  std::string header = read_n(sftp->stream.get(), 9);
  ASSERT_EQ(header.size(), 9u);
  EXPECT_EQ(header[4], 2);  // SSH_FXP_VERSION
  EXPECT_EQ(header.substr(5), std::string("\0\0\0\3", 4));
  // Resetting the stream closes the local end of the subsystem channel.
  sftp->stream.reset();

  auto direct = session->open_direct_tcpip("127.0.0.1", 7447, "127.0.0.1", 50000, deadline);
  ASSERT_TRUE(direct.has_value());
  ASSERT_TRUE(write_all(direct->stream.get(), "direct"));
  ::shutdown(direct->stream.get(), SHUT_WR);
  EXPECT_EQ(read_to_end(direct->stream.get()), "direct");
  // The channel outcome becomes ready once both directions have ended.
  EXPECT_EQ(direct->outcome.wait_for(5s), std::future_status::ready);

  // A refused subsystem and a refused direct connection both report Kind::Protocol, and the
  // session keeps working afterwards.
  auto nothing = session->open_subsystem("no-such-subsystem", deadline);
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error().kind, SshError::Kind::Protocol);
  auto refused = session->open_direct_tcpip("127.0.0.1", 1, "127.0.0.1", 50001, deadline);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, SshError::Kind::Protocol);
  auto out = run_command(10s, *session, "echo fine");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text, "fine\n");
}

// Twelve threads share one session at once. A thread counts as good only if it gets its own
// number, the byte count 200000, and status 0.
TEST_F(SshSessionTest, ManyCommandsAtOnceOnOneSession) {
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 12; ++i)
    threads.emplace_back([&, i] {
      auto out = run_command(30s, *session, "echo " + std::to_string(i) + "; head -c 200000 /dev/zero | wc -c");
      if (out && out->stdout_text == std::to_string(i) + "\n200000\n" && out->exit_status == 0u) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 12);
}

TEST_F(SshSessionTest, ForwardCarriesConcurrentConnectionsBesideCommands) {
  auto tunnel = open_tunnel(session, 7447);
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error().debug();
  std::uint16_t port = (*tunnel)->local_port();
  EXPECT_NE(port, 0);
  // The forward listens only on the loopback address, on a port picked at bind time.
  EXPECT_EQ((*tunnel)->local_address().sin_addr.s_addr, htonl(INADDR_LOOPBACK));

  std::atomic<int> echoed{0}, commands{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < 32; ++c)
    threads.emplace_back([&, c] {
      // Seeding with c makes each thread's payload sizes repeat from run to run. Each size lies
      // between 1 and 200,000 bytes.
      std::mt19937 rng(c);
      for (int round = 0; round < 4; ++round) {
        int fd = dial(port);
        // A failed dial ends that thread early, and the shortfall shows up in the echoed count.
        if (fd < 0) return;
        std::string payload(1 + rng() % 200'000, static_cast<char>('a' + c % 26));
        // Writing on its own thread lets the main thread read at the same time. Without it, a
        // large payload could fill both socket buffers and block the write forever.
        std::thread writer([&] {
          write_all(fd, payload);
          ::shutdown(fd, SHUT_WR);
        });
        std::string back = read_to_end(fd);
        writer.join();
        ::close(fd);
        if (back == payload) ++echoed;
      }
    });
  // Six commands run beside the 128 forwarded connections to show that the channels do not starve
  // each other.
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      auto out = run_command(60s, *session, "echo cmd" + std::to_string(i));
      if (out && out->stdout_text == "cmd" + std::to_string(i) + "\n") ++commands;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(echoed.load(), 32 * 4);
  EXPECT_EQ(commands.load(), 6);

  // Half-closed request, whole answer.
  int fd = dial(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, "request"));
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_to_end(fd), "request");
  ::close(fd);
}

TEST_F(SshSessionTest, SlowReaderDoesNotStallOtherChannels) {
  auto source = open_tunnel(session, 7450);  // sends 256 MiB unless read
  auto echo = open_tunnel(session, 7447);
  ASSERT_TRUE(source && echo);
  int hog = dial((*source)->local_port());
  ASSERT_GE(hog, 0);
  // After 1000 bytes this connection is never read again, and the 300 ms sleep lets its unread
  // data pile up. The echo round trips and the command must still finish within 5 s times
  // kBuildSlowdown.
  ASSERT_EQ(read_n(hog, 1000).size(), 1000u);  // then never read again
  std::this_thread::sleep_for(300ms);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    int fd = dial((*echo)->local_port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(write_all(fd, "ping"));
    EXPECT_EQ(read_n(fd, 4), "ping");
    ::close(fd);
  }
  auto out = run_command(10s, *session, "echo still");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text, "still\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s * test::kBuildSlowdown);
  ::close(hog);
}

TEST_F(SshSessionTest, CancelRefusesNewConnectionsAndLetsTransfersFinish) {
  auto tunnel = open_tunnel(session, 7447);
  ASSERT_TRUE(tunnel.has_value());
  std::uint16_t port = (*tunnel)->local_port();
  int live = dial(port);
  ASSERT_GE(live, 0);
  ASSERT_TRUE(write_all(live, "first"));
  EXPECT_EQ(read_n(live, 5), "first");
  (*tunnel)->cancel();
  EXPECT_EQ(dial(port), -1);
  ASSERT_TRUE(write_all(live, "second"));
  ::shutdown(live, SHUT_WR);
  EXPECT_EQ(read_to_end(live), "second");
  ::close(live);
  (*tunnel)->cancel();
}

TEST(SshForward, RefusedChannelClosesOnlyThatConnection) {
  SshClientSettings settings;
  // This server refuses forwarding. Each local connection is still accepted, then ends with no
  // data, and the session stays usable.
  auto session = login(settings, server(port_of("QV_SSHD_NOFWD_PORT")));
  ASSERT_TRUE(session);
  auto tunnel = open_tunnel(session, 7447);
  ASSERT_TRUE(tunnel.has_value());
  for (int i = 0; i < 3; ++i) {
    int fd = dial((*tunnel)->local_port());
    ASSERT_GE(fd, 0) << "the listener must keep accepting";
    // The write result is ignored because the local side may close before the write is done.
    write_all(fd, "hello");
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
  }
  auto out = run_command(10s, *session, "echo alive");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text, "alive\n");
}

TEST(SshLogin, DeviceKeyLogsIn) {
  std::string text = slurp(key_path("id_ed25519"));
  auto key = read_device_key(SecretString::adopt(text));
  ASSERT_TRUE(key.has_value()) << key.error().text();
  auto session = login(SshClientSettings{}, server(), device_key_auth(*key));
  ASSERT_TRUE(session);
  // Resetting the key after login shows that the open session no longer needs it to run commands.
  key->reset();
  auto out = run_command(10s, *session, "echo device");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->stdout_text, "device\n");
  session->disconnect();
}

TEST(SshDriver, InactivityLimitClosesTheConnection) {
  SshClientSettings settings;
  settings.inactivity_limit = 800ms;
  auto session = login(settings, server());
  ASSERT_TRUE(session);
  EXPECT_TRUE(run_command(10s, *session, "true").has_value());
  // This polls for up to 150 × 20 ms = 3 s for the 800 ms inactivity limit to close the session.
  for (int i = 0; i < 150 && session->is_open(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(session->is_open());
  auto late = run_command(5s, *session, "true");
  ASSERT_FALSE(late.has_value());
  // A command on the closed session fails with Kind::Protocol.
  EXPECT_EQ(late.error().kind, SshError::Kind::Protocol);
}

// A server window's page may say nothing for longer than the limit: while a
// forward is open the connection stays, and it ends by the limit once the forward is closed.
TEST(SshDriver, OpenForwardOutlivesTheInactivityLimit) {
  SshClientSettings settings;
  settings.inactivity_limit = 800ms;
  auto session = login(settings, server());
  ASSERT_TRUE(session);
  auto tunnel = open_tunnel(session, 7447);
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error().debug();
  // The sleep lasts more than three times the limit, yet the open forward keeps the connection
  // alive.
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(session->is_open());
  int fd = dial((*tunnel)->local_port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, "still here"));
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(read_to_end(fd), "still here");
  ::close(fd);

  // Destroying the tunnel takes away what kept the session alive, so the limit closes the
  // connection within 3 s.
  tunnel->reset();
  for (int i = 0; i < 150 && session->is_open(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(session->is_open());
}

TEST(SshSessions, IdleEntriesAreClosedOnTheNextUse) {
  // The clock is shared with the registry's lambda, so the test moves time by changing *now.
  auto now = std::make_shared<SshSessions::Clock::time_point>(SshSessions::Clock::now());
  SshSessions sessions([now] { return *now; });
  SshClientSettings settings;
  auto a = login(settings, server());
  auto b = login(settings, server());
  ASSERT_TRUE(a && b);
  std::string id_a = sessions.register_entry({SecretString("pw"), a});
  // Ids are handed out in order: ssh-1, ssh-2, ssh-3.
  EXPECT_EQ(id_a, "ssh-1");
  *now += 1000s;
  std::string id_b = sessions.register_entry({std::nullopt, b});
  EXPECT_EQ(id_b, "ssh-2");
  *now += 799s + 900ms;  // a: 1799.9 s
  ::testing::internal::CaptureStderr();
  // Entry a has been idle 1799.9 s and is kept. The get on b renews b's stamp to 1799.9 s and
  // writes nothing to stderr.
  EXPECT_TRUE(sessions.get(id_b).has_value());  // b stamped, a kept
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  *now += 100ms;  // a: 1800 s
  ::testing::internal::CaptureStderr();
  // At exactly 1800 s idle, entry a is swept on this use. The sweep writes one notice line, then
  // the lookup reports session_not_found.
  auto gone = sessions.get(id_a);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "SSH-сессию давно не трогали, закрываем\n");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), SshError::session_not_found());
  for (int i = 0; i < 100 && a->is_open(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(a->is_open());
  EXPECT_TRUE(b->is_open());

  *now += 1800s;
  ::testing::internal::CaptureStderr();
  // Registering also sweeps. Entry b was stamped at 1799.9 s and is now at 3600 s, so it has been
  // idle for 1800.1 s.
  std::string id_c = sessions.register_entry({std::nullopt, nullptr});  // sweeps b
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "SSH-сессию давно не трогали, закрываем\n");
  EXPECT_EQ(id_c, "ssh-3");
  *now -= 10s;  // a stamp in the future is never idle
  // Entry c was stamped at 3600 s, and the clock now reads 3590 s.
  EXPECT_TRUE(sessions.get(id_c).has_value());
  b->disconnect();
}

}  // namespace
}  // namespace qv::test
