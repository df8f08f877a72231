// SSH layer against OpenSSH on the same sshd, same cipher, same run: tunnel
// throughput (upload to a sink, download from a source), 32 downloads at once
// with a small request and then a command on the same connection in the
// middle, request latency over new connections through the forward, and
// connect + authenticate + command.
// Runs inside tests/support/sshd_env.sh (see run.sh).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ssh/client.hpp"
#include "ssh/tunnel.hpp"
#include "support/loopback.hpp"
#include "support/sshd_env.hpp"

// The spawned OpenSSH processes get this process's environment through `spawn`.
extern char** environ;

namespace {

using qv::test::env;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Connects to a loopback port and turns off Nagle's algorithm, so the small requests and echoes
// below leave at once instead of waiting to be merged with later writes. A failed connection gives
// -1.
int dial(std::uint16_t port) {
  int fd = qv::test::connect_loopback(port);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Times connect, sending `bytes` and the sink's answer together. Data goes out in 256 KiB pieces:
// 600 KiB is sent as 256, 256 and 88 KiB. The write side is then half-closed so the sink sees the
// end and answers with the decimal count it received, which is checked against `bytes`.
double upload(std::uint16_t port, std::size_t bytes) {
  std::vector<char> buf(256 * 1024, 'u');
  auto start = Clock::now();
  int fd = dial(port);
  std::size_t left = bytes;
  while (left) {
    ssize_t w = ::send(fd, buf.data(), std::min(left, buf.size()), MSG_NOSIGNAL);
    if (w <= 0) break;
    left -= static_cast<std::size_t>(w);
  }
  ::shutdown(fd, SHUT_WR);
  // At most 63 bytes are read, and only the `r` bytes actually read are parsed.
  char reply[64];
  ssize_t r = ::read(fd, reply, sizeof reply - 1);
  ::close(fd);
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  if (r <= 0 || std::strtoull(std::string(reply, static_cast<std::size_t>(r)).c_str(), nullptr, 10) != bytes)
    std::fprintf(stderr, "upload: the sink did not get every byte\n");
  return s;
}

// Reads until the source closes the connection, so the time covers connect through the last byte.
// The received count is checked against what the source was expected to send.
double download(std::uint16_t port, std::size_t bytes, const char* side) {
  std::vector<char> buf(256 * 1024);
  auto start = Clock::now();
  int fd = dial(port);
  std::size_t got = 0;
  for (;;) {
    ssize_t r = ::read(fd, buf.data(), buf.size());
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(fd);
  if (got != bytes) std::fprintf(stderr, "download (%s): %zu of %zu bytes\n", side, got, bytes);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// All three values are in seconds, measured from different starting points.
struct Crowd {
  double seconds;  // until every download has its bytes
  double command;  // the command's answer, started once the request has its answer
  double request;  // a small request's answer on a new connection, started once half the bytes arrived
};

// `count` downloads of `each` bytes at once; when half of all bytes have
// arrived, `request` runs, then `command`. One after the other: a command makes
// sshd start a process, which holds up every channel for a moment.
Crowd crowd(std::uint16_t port, int count, std::size_t each, const std::function<void()>& command,
            const std::function<void()>& request) {
  // `total` is the byte count across all readers and drives the half-way trigger. `done` lets the
  // wait below end even when readers fail early and half the bytes never arrive.
  std::atomic<std::size_t> total{0};
  std::atomic<int> done{0};
  std::vector<std::thread> readers;
  auto start = Clock::now();
  for (int i = 0; i < count; ++i)
    readers.emplace_back([&] {
      std::vector<char> buf(64 * 1024);
      int fd = dial(port);
      std::size_t got = 0;
      while (fd >= 0 && got < each) {
        // Never asks for more than is still missing, so each reader stops at exactly `each` bytes
        // rather than waiting for the source to close.
        ssize_t r = ::read(fd, buf.data(), std::min(buf.size(), each - got));
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
        total += static_cast<std::size_t>(r);
      }
      if (fd >= 0) ::close(fd);
      if (got != each) std::fprintf(stderr, "crowd: %zu of %zu bytes\n", got, each);
      ++done;
    });
  // With 32 readers of 16 MiB each, the request starts once 256 of the 512 MiB have arrived.
  while (total.load() < each * static_cast<std::size_t>(count) / 2 && done.load() < count)
    std::this_thread::sleep_for(1ms);
  auto asked = Clock::now();
  request();
  double request_answer = std::chrono::duration<double>(Clock::now() - asked).count();
  asked = Clock::now();
  command();
  double answer = std::chrono::duration<double>(Clock::now() - asked).count();
  // Joined only after the request and command, so `seconds` covers the whole crowd, including any
  // stall they caused.
  for (auto& t : readers) t.join();
  return {std::chrono::duration<double>(Clock::now() - start).count(), answer, request_answer};
}

double timed(const std::function<void()>& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each turn opens a new connection, sends the 16-byte request line without its terminating NUL,
// and reads until the same 16 bytes have come back from the echo server. The total time is
// returned; callers divide by `count` themselves.
double round_trips(std::uint16_t port, int count) {
  const char request[] = "GET / HTTP/1.1\r\n";
  char reply[sizeof request];
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    int fd = dial(port);
    ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    std::size_t got = 0;
    while (got < sizeof request - 1) {
      ssize_t r = ::read(fd, reply + got, sizeof request - 1 - got);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    ::close(fd);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// `posix_spawnp` searches PATH for `argv[0]`. Standard input and output go to /dev/null while
// standard error stays inherited, so OpenSSH's error messages still show.
pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Takes the element at index size/2 after sorting, so for an even count it is the upper of the two
// middle values: {4, 1, 3, 2} gives 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

// The optional second argument "delayed" switches to the delayed sshd port and to the smaller
// counts set below.
int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  bool delayed = argc > 2 && std::string(argv[2]) == "delayed";
  // The size of each single upload and download, in bytes.
  const std::size_t bytes = std::strtoull(env("QV_SOURCE_BYTES").c_str(), nullptr, 10);
  const qv::SshTarget target = qv::test::server(qv::test::port_of(delayed ? "QV_SSHD_DELAYED_PORT" : "QV_SSHD_PORT"));
  const std::string key_file = qv::test::key_path("id_ed25519");
  std::vector<std::string> ssh_base = {"ssh"};
  std::ranges::copy(qv::test::openssh_options(target, "-p"), std::back_inserter(ssh_base));
  qv::SshClientSettings settings;
  // A first connection with no known host key, made only to learn the server's fingerprint. Its
  // handle is then released, and every later login checks against that fingerprint.
  auto opened = qv::open_connection(settings, target, std::nullopt);
  if (!opened) {
    std::fprintf(stderr, "probe: %s\n", opened.error().text().c_str());
    return 1;
  }
  std::string fingerprint = qv::take_presented_host_key(*opened->slot)->fingerprint;
  opened->handle.reset();
  // Reads the key file anew on each call, so every timed login of ours includes reading the key.
  auto login = [&] {
    auto key = qv::read_private_key_file(key_file, std::nullopt);
    return qv::connect_and_authenticate(settings, target, fingerprint, qv::KeyAuth{*key});
  };
  auto session = login();
  if (!session) {
    std::fprintf(stderr, "login: %s\n", session.error().text().c_str());
    return 1;
  }
  // Three forwards on the one session: the sink, the source and the echo service.
  auto sink = qv::open_tunnel(*session, 7448);
  auto source = qv::open_tunnel(*session, 7450);
  auto echo = qv::open_tunnel(*session, 7447);
  using qv::test::unused_loopback_port;
  // Local ports for the OpenSSH forwards of the same three remote ports.
  std::uint16_t o_sink = unused_loopback_port(), o_source = unused_loopback_port(), o_echo = unused_loopback_port();
  // The forwarding ssh is also a connection master, so its commands share the
  // connection with the downloads, as ours do.
  std::string control = "/tmp/qv-bench-ssh-" + std::to_string(::getpid());
  auto forward = ssh_base;
  forward.insert(forward.end(), {"-o", "ControlMaster=yes", "-o", "ControlPath=" + control});
  for (auto [lp, rp] : {std::pair{o_sink, 7448}, std::pair{o_source, 7450}, std::pair{o_echo, 7447}}) {
    forward.push_back("-L");
    forward.push_back(std::to_string(lp) + ":127.0.0.1:" + std::to_string(rp));
  }
  forward.insert(forward.end(), {"-N", "-o", "ExitOnForwardFailure=yes", target.user + "@" + target.host});
  pid_t ssh_forward = spawn(forward);
  // Waits up to 200 × 50 ms = 10 s for the OpenSSH echo forward to accept a connection; after that
  // the run goes on regardless.
  for (int i = 0; i < 200; ++i) {
    int fd = dial(o_echo);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }

  // A delayed link gets fewer trips and logins, and 2 MiB instead of 16 MiB per crowd download,
  // never more than `bytes`. With 64 MiB direct, each reader gets 16 MiB.
  const int trips = delayed ? 50 : 2000;
  const int logins = delayed ? 5 : 10;
  const int crowd_size = 32;
  const std::size_t crowd_each = std::min<std::size_t>(bytes, delayed ? 2u << 20 : 16u << 20);
  // Runs on the already open session, which is sharing the connection with the crowd's downloads.
  std::function<void()> our_command = [&] {
    auto out = qv::run_command(30s, **session, "echo ok");
    if (!out || out->stdout_text != "ok\n") std::fprintf(stderr, "command: no answer\n");
  };
  // ControlMaster=no with the forwarder's ControlPath sends the command through the forwarding
  // ssh's own connection, the one carrying the downloads.
  std::function<void()> their_command = [&] {
    auto cmd = ssh_base;
    cmd.insert(cmd.end(), {"-o", "ControlMaster=no", "-o", "ControlPath=" + control, target.user + "@" + target.host,
                           "echo", "ok"});
    int status = 0;
    ::waitpid(spawn(cmd), &status, 0);
    if (status != 0) std::fprintf(stderr, "ssh command: status %d\n", status);
  };
  std::vector<double> up_q, up_o, down_q, down_o, rt_q, rt_o, login_q, login_o;
  std::vector<double> crowd_q, crowd_o, idle_q, idle_o, busy_q, busy_o, delay_q, delay_o;
  std::vector<double> req_idle_q, req_idle_o, req_busy_q, req_busy_o, req_delay_q, req_delay_o;
  // QV_BENCH_ONLY=crowd: only the downloads at once, for profiling runs.
  const bool crowd_only = env("QV_BENCH_ONLY") == "crowd";
  // The side that goes first alternates each round (ours in rounds 0, 2, …), so warm-up or drift
  // does not favour one side.
  for (int r = 0; r < rounds; ++r) {
    bool ours_first = r % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      bool ours = (side == 0) == ours_first;
      // Ours uses the local ports of our tunnels; OpenSSH uses the `-L` ports.
      std::uint16_t p_sink = ours ? (*sink)->local_port() : o_sink;
      std::uint16_t p_source = ours ? (*source)->local_port() : o_source;
      std::uint16_t p_echo = ours ? (*echo)->local_port() : o_echo;
      if (!crowd_only) {
        (ours ? up_q : up_o).push_back(upload(p_sink, bytes));
        (ours ? down_q : down_o).push_back(download(p_source, bytes, ours ? "ours" : "openssh"));
      }
      const auto& command = ours ? our_command : their_command;
      const std::function<void()> request = [p_echo] { round_trips(p_echo, 1); };
      // Idle baselines are the median of three runs, taken just before the crowd in the same
      // round. Each delay below is busy minus idle from that round, which pairs them under similar
      // load.
      double idle = median({timed(command), timed(command), timed(command)});
      double request_idle = median({timed(request), timed(request), timed(request)});
      Crowd c = crowd(p_source, crowd_size, crowd_each, command, request);
      (ours ? idle_q : idle_o).push_back(idle);
      (ours ? crowd_q : crowd_o).push_back(c.seconds);
      (ours ? busy_q : busy_o).push_back(c.command);
      (ours ? delay_q : delay_o).push_back(c.command - idle);
      (ours ? req_idle_q : req_idle_o).push_back(request_idle);
      (ours ? req_busy_q : req_busy_o).push_back(c.request);
      (ours ? req_delay_q : req_delay_o).push_back(c.request - request_idle);
      // Crowd-only runs skip the round trips and the logins.
      if (crowd_only) continue;
      (ours ? rt_q : rt_o).push_back(round_trips(p_echo, trips) / trips);
      auto start = Clock::now();
      // Ours connects, authenticates, runs `true` and disconnects. OpenSSH runs a fresh ssh
      // without the control socket, so it makes a full connection too. The total is divided by
      // `logins`.
      for (int i = 0; i < logins; ++i) {
        if (ours) {
          auto s = login();
          if (s) {
            (void)qv::run_command(30s, **s, "true");
            qv::disconnect(**s);
          }
        } else {
          auto cmd = ssh_base;
          cmd.insert(cmd.end(), {target.user + "@" + target.host, "true"});
          int status;
          ::waitpid(spawn(cmd), &status, 0);
        }
      }
      (ours ? login_q : login_o).push_back(std::chrono::duration<double>(Clock::now() - start).count() / logins);
    }
  }
  ::kill(ssh_forward, SIGTERM);
  ::waitpid(ssh_forward, nullptr, 0);

  double mib = static_cast<double>(bytes) / (1024 * 1024);
  std::printf("cipher %s, key exchange %s, %s link, %d rounds, medians\n", qv::test::kOpensshCipher,
              qv::test::kOpensshKex, delayed ? "delayed" : "direct", rounds);
  std::printf("%-28s %12s %12s %8s\n", "", "ours", "openssh", "ratio");
  if (!crowd_only) {
    // Throughput is MiB divided by median seconds. The ratio is OpenSSH's seconds over ours, so
    // above 1 means ours is faster. With 100 MiB, ours taking 0.5 s and OpenSSH 1 s gives 200 and
    // 100 MiB/s and a ratio of 2.00.
    std::printf("%-28s %9.1f MiB/s %9.1f MiB/s %8.2f\n", "upload (MiB/s, higher better)", mib / median(up_q),
                mib / median(up_o), median(up_o) / median(up_q));
    std::printf("%-28s %9.1f MiB/s %9.1f MiB/s %8.2f\n", "download (MiB/s)", mib / median(down_q), mib / median(down_o),
                median(down_o) / median(down_q));
  }
  // Total megabytes moved by one crowd: 32 × 16 MiB = 512 MiB on a direct link.
  double crowd_mib = crowd_size * static_cast<double>(crowd_each) / (1024 * 1024);
  std::printf("%-28s %9.1f MiB/s %9.1f MiB/s %8.2f\n", "32 downloads at once (MiB/s)", crowd_mib / median(crowd_q),
              crowd_mib / median(crowd_o), median(crowd_o) / median(crowd_q));
  // Seconds are printed as milliseconds. These rows have no ratio column.
  std::printf("%-28s %9.1f ms %9.1f ms\n", "command, idle", median(idle_q) * 1e3, median(idle_o) * 1e3);
  std::printf("%-28s %9.1f ms %9.1f ms\n", "command, during downloads", median(busy_q) * 1e3, median(busy_o) * 1e3);
  std::printf("%-28s %9.1f ms %9.1f ms\n", "  delay (paired, median)", median(delay_q) * 1e3, median(delay_o) * 1e3);
  std::printf("%-28s %9.1f ms %9.1f ms\n", "request, idle", median(req_idle_q) * 1e3, median(req_idle_o) * 1e3);
  std::printf("%-28s %9.1f ms %9.1f ms\n", "request, during downloads", median(req_busy_q) * 1e3,
              median(req_busy_o) * 1e3);
  std::printf("%-28s %9.1f ms %9.1f ms\n", "  delay (paired, median)", median(req_delay_q) * 1e3,
              median(req_delay_o) * 1e3);
  // Disconnects and ends before the rows whose samples were not collected.
  if (crowd_only) {
    (*session)->disconnect();
    return 0;
  }
  // The ratio here is ours over OpenSSH's, so below 1 means ours is faster, the opposite direction
  // to the throughput rows.
  std::printf("%-28s %9.3f ms %9.3f ms %8.2f\n", "round trip, new connection", median(rt_q) * 1e3, median(rt_o) * 1e3,
              median(rt_q) / median(rt_o));
  std::printf("%-28s %9.1f ms %9.1f ms %8.2f\n", "connect+auth+command", median(login_q) * 1e3, median(login_o) * 1e3,
              median(login_q) / median(login_o));
  (*session)->disconnect();
  return 0;
}
