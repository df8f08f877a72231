// asset-server: serves the compiled asset table on 127.0.0.1 for page checks in
// a browser, each document with the pages' content security policy and the
// table's script hashes. Prints the port on its first line; ends when its
// standard input closes.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "context/asset_table.hpp"

namespace {

// With hashes A and B, for example, script-src reads 'self' A B, with each hash taken as the asset
// table reports it.
std::string policy() {
  std::string scripts = "'self'";
  for (auto h : qv::context::script_hashes()) scripts += fmt::format(" {}", h);
  return fmt::format(
      "default-src 'self'; script-src {}; style-src 'self'; img-src 'self' data:; font-src 'self'; "
      "connect-src 'self' ipc: http://ipc.localhost; frame-src http://127.0.0.1:* http://localhost:*",
      scripts);
}

void answer(int fd) {
  std::string request;
  char buf[4096];
  // Reads until the blank line that ends the headers or until 64 KiB have arrived. Any request
  // body is left unread, and a connection that closes early gets no answer.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // The target is the text between the first two spaces of the request line. For example, "GET
  // /app.js?v=2 HTTP/1.1" gives "/app.js?v=2", which the next steps cut to "/app.js".
  const auto sp1 = request.find(' ');
  const auto sp2 = request.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return;
  std::string target = request.substr(sp1 + 1, sp2 - sp1 - 1);
  target = target.substr(0, target.find_first_of("?#"));

  std::string head, body;
  if (auto a = qv::context::serve_asset(target)) {
    head = fmt::format("HTTP/1.1 200 OK\r\nContent-Type: {}\r\n", a->content_type);
    // Only HTML documents carry the policy; a browser applies a page's policy to the scripts and
    // styles that the page loads.
    if (a->path.ends_with(".html")) head += fmt::format("Content-Security-Policy: {}\r\n", policy());
    body = std::move(a->bytes);
  } else {
    head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n";
    // The error text from serve_asset becomes the plain-text body of the 404.
    body = a.error();
  }
  // Connection: close limits each connection to one request, so each thread sends one answer and
  // then closes.
  head += fmt::format("Content-Length: {}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n", body.size());
  const std::string out = head + body;
  for (std::size_t sent = 0; sent < out.size();) {
    const ssize_t n = write(fd, out.data() + sent, out.size() - sent);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 64) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("asset-server");
    return 1;
  }
  // sin_port was left at zero, so the kernel picked the port; getsockname reads it back for the
  // first line of output.
  std::printf("%u\n", ntohs(addr.sin_port));
  std::fflush(stdout);

  pollfd fds[2] = {{listener, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char c;
      // Any byte or the end of input wakes the loop, but only end of file or a read error stops
      // the server; other input is discarded one byte at a time.
      if (read(STDIN_FILENO, &c, 1) <= 0) return 0;
    }
    if (fds[0].revents & POLLIN) {
      const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // browsers open connections ahead of their requests: one thread each
      std::thread([fd] {
        answer(fd);
        close(fd);
      }).detach();
    }
  }
}
