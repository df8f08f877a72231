#include "ssh/read_ahead.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace qv {
namespace {

struct Pair {
  int a = -1, b = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    a = fds[0];
    b = fds[1];
  }
  ~Pair() {
    ::close(a);
    if (b >= 0) ::close(b);
  }
  void send(const std::string& s) const { ASSERT_EQ(::send(b, s.data(), s.size(), 0), static_cast<ssize_t>(s.size())); }
  int queued() const {
    int n = -1;
    ::ioctl(a, FIONREAD, &n);
    return n;
  }
};

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i * 7 % 26);
  return s;
}

std::string take(int fd, std::size_t n, std::size_t step) {
  std::string got;
  char buf[4096];
  while (got.size() < n) {
    ssize_t r = ::recv(fd, buf, std::min(step, sizeof buf), 0);
    if (r <= 0) break;
    got.append(buf, static_cast<std::size_t>(r));
  }
  return got;
}

// What libssh does with its connection: poll, read 4 KiB, poll again.
TEST(ReadAhead, SmallReadsComeFromOneLargeReadInOrderAndPollSeesWhatIsHeld) {
  Pair p;
  const std::string sent = pattern(10'000);
  p.send(sent);
  ReadAhead ahead(p.a);
  std::string got = take(p.a, 4096, 4096);
  EXPECT_EQ(p.queued(), 0) << "the first read takes all the socket holds";
  EXPECT_EQ(ahead.held(), sent.size() - 4096);
  pollfd f{p.a, POLLIN, 0};
  ASSERT_EQ(::poll(&f, 1, 0), 1) << "held bytes are ready although the socket is empty";
  EXPECT_TRUE(f.revents & POLLIN);
  got += take(p.a, sent.size() - got.size(), 1000);
  EXPECT_EQ(got, sent);
  f.revents = 0;
  EXPECT_EQ(::poll(&f, 1, 0), 0) << "nothing held, nothing queued";
  p.send("tail");
  EXPECT_EQ(take(p.a, 4, 4096), "tail");
  ::close(p.b);
  p.b = -1;
  char c;
  EXPECT_EQ(::recv(p.a, &c, 1, 0), 0) << "the end of the stream still shows once the held bytes are taken";
}

TEST(ReadAhead, PollReportsTheOtherDescriptorsAsWell) {
  Pair p, other;
  p.send(pattern(5000));
  ReadAhead ahead(p.a);
  char buf[100];
  ASSERT_EQ(::recv(p.a, buf, sizeof buf, 0), 100);
  pollfd fds[3] = {{other.a, POLLIN, 0}, {p.a, POLLIN | POLLOUT, 0}, {other.b, POLLOUT, 0}};
  EXPECT_EQ(::poll(fds, 3, 0), 2);
  EXPECT_EQ(fds[0].revents, 0);
  EXPECT_EQ(fds[1].revents, POLLIN | POLLOUT);
  EXPECT_EQ(fds[2].revents, POLLOUT);
  other.send("x");
  fds[0].revents = fds[1].revents = fds[2].revents = 0;
  EXPECT_EQ(::poll(fds, 3, 0), 3);
}

// Only the thread that made the read-ahead, and only for its descriptor.
TEST(ReadAhead, OtherDescriptorsAndOtherThreadsReadTheSocketAsBefore) {
  Pair p, other;
  p.send(pattern(1000));
  other.send(pattern(1000));
  ReadAhead ahead(p.a);
  char buf[100];
  ASSERT_EQ(::recv(other.a, buf, sizeof buf, 0), 100);
  EXPECT_EQ(other.queued(), 900);
  std::thread([&] {
    char b2[100];
    EXPECT_EQ(::recv(p.a, b2, sizeof b2, 0), 100);
  }).join();
  EXPECT_EQ(p.queued(), 900);
  EXPECT_EQ(ahead.held(), 0u);
}

TEST(ReadAhead, EndsWithItsScope) {
  Pair p;
  p.send(pattern(1000));
  { ReadAhead ahead(p.a); }
  char buf[100];
  ASSERT_EQ(::recv(p.a, buf, sizeof buf, 0), 100);
  EXPECT_EQ(p.queued(), 900);
}

}  // namespace
}  // namespace qv
