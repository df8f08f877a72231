// test-server: small TCP peers for SSH forward tests and benchmarks.
//   test-server ADDRESS PORT MODE [ARG]
// MODE echo: sends back what it reads until end of stream, then closes.
//      sink: reads to end of stream, then answers the byte count as text.
//      source N: sends N bytes, then closes.
//      http: answers every request with a small HTTP/1.1 response and closes.
//      silent: accepts and never sends anything.
//      hangup TEXT: writes the line TEXT and closes without reading, so the
//        client's bytes turn the close into a reset.
//      refuse TEXT: an SSH server that answers the client's version line with
//        SSH_MSG_DISCONNECT (reason 12, too many connections) carrying TEXT.
//      delay MS TARGET_ADDRESS TARGET_PORT: forwards each connection to the target,
//        holding every chunk MS milliseconds in each direction (a wide-area link
//        at the SSH level; TCP below it is not slowed).
// Prints "ready" on standard output once listening.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

bool send_all(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

std::string refusal_text;

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xff);
}

// Version exchange, then one unencrypted disconnect packet; the client's bytes
// are read to the end so that closing sends no reset over the packet.
void refuse(int fd, std::vector<char>& buf) {
  const std::string version = "SSH-2.0-QvRefusing\r\n";
  if (!send_all(fd, version.data(), version.size())) return;
  std::string line;
  while (line.find('\n') == std::string::npos) {
    ssize_t r = ::read(fd, buf.data(), 1);
    if (r <= 0) return;
    line += buf[0];
  }
  std::string payload(1, '\x01');  // SSH_MSG_DISCONNECT
  put_u32(payload, 12);
  put_u32(payload, static_cast<std::uint32_t>(refusal_text.size()));
  payload += refusal_text;
  put_u32(payload, 0);  // language tag
  std::size_t padding = 8 - (5 + payload.size()) % 8;
  if (padding < 4) padding += 8;
  std::string packet;
  put_u32(packet, static_cast<std::uint32_t>(1 + payload.size() + padding));
  packet += static_cast<char>(padding);
  packet += payload;
  packet.append(padding, '\0');
  if (!send_all(fd, packet.data(), packet.size())) return;
  ::shutdown(fd, SHUT_WR);
  timeval two_seconds{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &two_seconds, sizeof two_seconds);
  while (::read(fd, buf.data(), buf.size()) > 0) {
  }
}

void serve(int fd, std::string mode, unsigned long long arg) {
  std::vector<char> buf(256 * 1024);
  if (mode == "echo") {
    for (;;) {
      ssize_t r = ::read(fd, buf.data(), buf.size());
      if (r <= 0 || !send_all(fd, buf.data(), static_cast<size_t>(r))) break;
    }
  } else if (mode == "sink") {
    unsigned long long total = 0;
    for (;;) {
      ssize_t r = ::read(fd, buf.data(), buf.size());
      if (r <= 0) break;
      total += static_cast<unsigned long long>(r);
    }
    std::string s = std::to_string(total) + "\n";
    send_all(fd, s.data(), s.size());
  } else if (mode == "source") {
    std::memset(buf.data(), 'x', buf.size());
    while (arg) {
      size_t n = arg < buf.size() ? static_cast<size_t>(arg) : buf.size();
      if (!send_all(fd, buf.data(), n)) break;
      arg -= n;
    }
  } else if (mode == "http") {
    std::string req;
    while (req.find("\r\n\r\n") == std::string::npos) {
      ssize_t r = ::read(fd, buf.data(), buf.size());
      if (r <= 0) break;
      req.append(buf.data(), static_cast<size_t>(r));
    }
    std::string body = "{\"ok\":true}";
    std::string resp =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    send_all(fd, resp.data(), resp.size());
  } else if (mode == "refuse") {
    refuse(fd, buf);
  } else if (mode == "hangup") {
    std::string line = refusal_text + "\r\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the client's version line is in
    send_all(fd, line.data(), line.size());
  } else if (mode == "silent") {
    for (;;) {
      ssize_t r = ::read(fd, buf.data(), buf.size());
      if (r <= 0) break;
    }
  }
  ::close(fd);
}

// One direction of a delayed connection: a reader queues stamped chunks, a
// writer sends each once its time has come.
void delayed_copy(int from, int to, std::chrono::milliseconds delay) {
  using Clock = std::chrono::steady_clock;
  struct Q {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::pair<Clock::time_point, std::string>> chunks;
    bool done = false;
  } q;
  std::thread writer([&] {
    for (;;) {
      std::unique_lock lock(q.m);
      q.cv.wait(lock, [&] { return q.done || !q.chunks.empty(); });
      if (q.chunks.empty()) break;
      auto [due, data] = std::move(q.chunks.front());
      q.chunks.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(due);
      if (!send_all(to, data.data(), data.size())) break;
    }
    ::shutdown(to, SHUT_WR);
  });
  std::vector<char> buf(256 * 1024);
  for (;;) {
    ssize_t r = ::read(from, buf.data(), buf.size());
    if (r <= 0) break;
    std::lock_guard lock(q.m);
    q.chunks.emplace_back(Clock::now() + delay, std::string(buf.data(), static_cast<size_t>(r)));
    q.cv.notify_one();
  }
  {
    std::lock_guard lock(q.m);
    q.done = true;
    q.cv.notify_one();
  }
  writer.join();
}

void delay_proxy(int client, std::chrono::milliseconds delay, sockaddr_in target) {
  int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(server);
    ::close(client);
    return;
  }
  std::thread up(delayed_copy, client, server, delay);
  delayed_copy(server, client, delay);
  up.join();
  ::close(server);
  ::close(client);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fputs(
        "usage: test-server ADDRESS PORT echo|sink|source N|http|silent|refuse TEXT|hangup TEXT|delay MS ADDRESS "
        "PORT\n",
        stderr);
    return 2;
  }
  std::string mode = argv[3];
  unsigned long long arg = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
  if (mode == "refuse" || mode == "hangup") refusal_text = argc > 4 ? argv[4] : "";
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (::inet_pton(AF_INET, argv[1], &a.sin_addr) != 1 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(s, 512) != 0) {
    std::perror("test-server");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (mode == "delay" && argc > 6) {
      sockaddr_in t{};
      t.sin_family = AF_INET;
      t.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[6])));
      ::inet_pton(AF_INET, argv[5], &t.sin_addr);
      std::thread(delay_proxy, c, std::chrono::milliseconds(arg), t).detach();
      continue;
    }
    std::thread(serve, c, mode, arg).detach();
  }
}
