// The ends of SSH streams on a real sshd: output held back for a slow local
// reader, local input after the server closed, input the command stops reading.
#include <poll.h>
#include <sys/socket.h>

#include <optional>
#include <thread>
#include <vector>

#include "integration/ssh/ssh_env.hpp"
#include "ssh/tunnel.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What `seq 1 230000` prints: 1,498,895 bytes, more than the local socket,
// the driver's backlog and libssh's first window hold together.
const std::string& numbers() {
  static const std::string text = [] {
    std::string s;
    for (int i = 1; i <= 230000; ++i) s += std::to_string(i) + "\n";
    return s;
  }();
  return text;
}

// Reads `fd` to its end in chunks of `chunk` bytes, pausing `pause` after
// each; gives up at `deadline`.
std::string read_paced(int fd, std::size_t chunk, std::chrono::milliseconds pause, Clock::time_point deadline) {
  std::string out;
  std::vector<char> buf(chunk);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t r = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) break;
    if (r > 0) out.append(buf.data(), static_cast<std::size_t>(r));
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return out;
}

// The source peer's answer: QV_SOURCE_BYTES is set to this for this test.
constexpr std::size_t kSourceBytes = 1'500'000;

enum class Source { Stdout, Stderr, Download };

struct SlowReader {
  const char* name;
  Source source;
  std::chrono::milliseconds inactivity_limit;
  std::chrono::milliseconds busy_first;  // before the first read
  std::size_t chunk;
  std::chrono::milliseconds pause;  // after every read
};

// Output the local side cannot take at once stays partly inside libssh; it
// must come out as soon as the reader reads, and a reader that keeps reading
// keeps the connection alive while the server has long gone quiet.
TEST(SshStreams, SlowLocalReaderGetsEveryByteWithoutStalling) {
  const SlowReader cases[] = {
      {"busy, then reads at once", Source::Stdout, 4s, 2500ms, 1 << 20, 0ms},
      {"reads steadily, slower than the server sends", Source::Stdout, 1500ms, 0ms, 32768, 60ms},
      {"standard error, reads steadily", Source::Stderr, 1500ms, 0ms, 32768, 60ms},
      {"forwarded download, busy, then reads at once", Source::Download, 4s, 2500ms, 1 << 20, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SshClientSettings settings;
    settings.inactivity_limit = c.inactivity_limit;
    auto session = login(settings, server());
    ASSERT_TRUE(session);
    UniqueFd stream, errors, forwarded;
    std::unique_ptr<Tunnel> tunnel;
    std::shared_future<ChannelOutcome> outcome;
    int fd = -1;
    const std::string expected = c.source == Source::Download ? std::string(kSourceBytes, 'x') : numbers();
    if (c.source == Source::Download) {
      ASSERT_EQ(env("QV_SOURCE_BYTES"), std::to_string(kSourceBytes));
      auto t = open_tunnel(session, 7450);
      ASSERT_TRUE(t.has_value());
      tunnel = std::move(*t);
      forwarded.reset(dial(tunnel->local_port()));
      ASSERT_TRUE(forwarded.valid());
      fd = forwarded.get();
    } else {
      auto ch =
          session->open_exec(c.source == Source::Stderr ? "seq 1 230000 >&2" : "seq 1 230000", Clock::now() + 10s);
      ASSERT_TRUE(ch.has_value()) << ch.error().debug();
      stream = std::move(ch->stream);
      errors = std::move(ch->errors);
      outcome = ch->outcome;
      fd = c.source == Source::Stderr ? errors.get() : stream.get();
    }
    std::this_thread::sleep_for(c.busy_first);
    auto start = Clock::now();
    std::string got = read_paced(fd, c.chunk, c.pause, start + 30s);
    auto took = Clock::now() - start;
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    // Reading 1.5 MB at this pace takes about 3 s at most; a stall takes 60 s per 256 KiB.
    EXPECT_LT(took, 15s);
    if (outcome.valid()) {
      ASSERT_EQ(outcome.wait_for(5s), std::future_status::ready);
      EXPECT_EQ(outcome.get().exit_status, 0u);
      EXPECT_FALSE(outcome.get().session_lost);
    }
    session->disconnect();
  }
}

// Once the server has closed the channel, what the local side writes has no
// one to go to: it is dropped, and the output still arrives whole.
TEST(SshStreams, LocalWriteAfterServerClosedKeepsTheOutput) {
  struct Case {
    const char* name;
    std::size_t bytes;  // written after the server closed
    bool then_eof;
  };
  const Case cases[] = {
      {"one byte", 1, false},
      {"more than a socket holds, then end of input", 600'000, true},
  };
  auto session = login(SshClientSettings{}, server());
  ASSERT_TRUE(session);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ch = session->open_exec("seq 1 230000", Clock::now() + 10s);
    ASSERT_TRUE(ch.has_value()) << ch.error().debug();
    std::this_thread::sleep_for(2s);  // the server sends everything and closes meanwhile
    timeval tv{10, 0};
    ::setsockopt(ch->stream.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::thread writer([&] {
      std::string extra(c.bytes, 'w');
      std::size_t done = 0;
      while (done < extra.size()) {
        ssize_t w = ::send(ch->stream.get(), extra.data() + done, extra.size() - done, MSG_NOSIGNAL);
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
      }
      if (c.then_eof) ::shutdown(ch->stream.get(), SHUT_WR);
    });
    std::string got = read_paced(ch->stream.get(), 65536, 0ms, Clock::now() + 30s);
    writer.join();
    EXPECT_EQ(got.size(), numbers().size());
    EXPECT_TRUE(got == numbers());
    ASSERT_EQ(ch->outcome.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(ch->outcome.get().exit_status, 0u);
    EXPECT_FALSE(ch->outcome.get().session_lost);
  }
  auto after = run_command(10s, *session, "echo ok");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->stdout_text, "ok\n");
  session->disconnect();
}

// A command that stops reading its input early ends like any other: its real
// exit status and output, as OpenSSH reports them.
TEST(SshStreams, CommandThatStopsReadingInputReportsItsOutcome) {
  struct Case {
    const char* command;
    std::string out, err;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"echo denied >&2; exit 7", "", "denied\n", 7},
      {"head -c 5", "iiiii", "", 0},
      {"head -c 5; sleep 1; echo late", "iiiiilate\n", "", 0},
  };
  auto session = login(SshClientSettings{}, server());
  ASSERT_TRUE(session);
  const std::string input(4'000'000, 'i');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = run_command(30s, *session, c.command, input);
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    EXPECT_EQ(r->stdout_text, c.out);
    EXPECT_EQ(r->stderr_text, c.err);
    EXPECT_EQ(r->exit_status, c.status);
  }
  auto all = run_command(30s, *session, "wc -c", input);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->stdout_text, "4000000\n");
  session->disconnect();
}

// Reads `fd` to its end (or until `deadline`) at full speed.
std::string read_all(int fd, Clock::time_point deadline) { return read_paced(fd, 1 << 16, 0ms, deadline); }

// Many forwarded downloads, commands and requests share one session the way a
// server window's page uses it. A local reader that stops reading holds back
// only its own channel; a local socket closed half-way ends only its own
// channel; every other stream delivers every byte and ends; and the held
// channel's bytes are all still there once its reader reads again.
TEST(SshStreams, ManyChannelsAtOnceKeepEachOthersBytesAndEnds) {
  ASSERT_EQ(env("QV_SOURCE_BYTES"), std::to_string(kSourceBytes));
  auto session = login(SshClientSettings{}, server());
  ASSERT_TRUE(session);
  auto source = open_tunnel(session, 7450);
  auto echo = open_tunnel(session, 7447);
  ASSERT_TRUE(source && echo);
  const std::string download(kSourceBytes, 'x');
  const auto deadline = Clock::now() + 60s;

  // Stops reading after its first bytes, until everything else is done.
  UniqueFd held(dial((*source)->local_port()));
  ASSERT_TRUE(held.valid());
  std::string held_got;
  {
    char first[1000];
    ASSERT_EQ(::recv(held.get(), first, sizeof first, MSG_WAITALL), static_cast<ssize_t>(sizeof first));
    held_got.assign(first, sizeof first);
  }
  // Closed after its first bytes, with the rest unread.
  UniqueFd dropped(dial((*source)->local_port()));
  ASSERT_TRUE(dropped.valid());

  constexpr int kDownloads = 12, kCommands = 4, kRequests = 8;
  std::vector<std::string> downloads(kDownloads), commands(kCommands), requests(kRequests);
  std::vector<std::optional<std::uint32_t>> statuses(kCommands);
  std::vector<std::thread> threads;
  for (int i = 0; i < kDownloads; ++i)
    threads.emplace_back([&, i] {
      UniqueFd fd(dial((*source)->local_port()));
      if (fd.valid()) downloads[i] = read_all(fd.get(), deadline);
    });
  for (int i = 0; i < kCommands; ++i)
    threads.emplace_back([&, i] {
      auto out = run_command(60s, *session, "seq 1 230000");
      if (!out) return;
      commands[i] = out->stdout_text;
      statuses[i] = out->exit_status;
    });
  for (int i = 0; i < kRequests; ++i)
    threads.emplace_back([&, i] {
      UniqueFd fd(dial((*echo)->local_port()));
      const std::string ask = "request " + std::to_string(i);
      if (!fd.valid() || ::send(fd.get(), ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size()))
        return;
      ::shutdown(fd.get(), SHUT_WR);
      requests[i] = read_all(fd.get(), deadline);
    });
  {
    char first[1000];
    ASSERT_EQ(::recv(dropped.get(), first, sizeof first, MSG_WAITALL), static_cast<ssize_t>(sizeof first));
    dropped.reset();
  }
  for (auto& t : threads) t.join();

  for (int i = 0; i < kDownloads; ++i) {
    SCOPED_TRACE("download " + std::to_string(i));
    EXPECT_EQ(downloads[i].size(), download.size());
    EXPECT_TRUE(downloads[i] == download);
  }
  for (int i = 0; i < kCommands; ++i) {
    SCOPED_TRACE("command " + std::to_string(i));
    // A command keeps the first MiB of its output.
    EXPECT_TRUE(commands[i] == numbers().substr(0, kCommandStreamLimit)) << commands[i].size();
    EXPECT_EQ(statuses[i], 0u);
  }
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(requests[i], "request " + std::to_string(i));

  // The held channel lost nothing meanwhile, and ends like the others.
  held_got += read_all(held.get(), Clock::now() + 30s);
  EXPECT_EQ(held_got.size(), download.size());
  EXPECT_TRUE(held_got == download);
  // The session and its forward outlive the dropped connection.
  UniqueFd after(dial((*echo)->local_port()));
  ASSERT_TRUE(after.valid());
  ASSERT_EQ(::send(after.get(), "after", 5, MSG_NOSIGNAL), 5);
  ::shutdown(after.get(), SHUT_WR);
  EXPECT_EQ(read_all(after.get(), Clock::now() + 20s), "after");
  EXPECT_TRUE(session->is_open());
  session->disconnect();
}

}  // namespace
}  // namespace qv::test
