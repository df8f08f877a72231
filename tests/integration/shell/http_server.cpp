/*
 * Serves one fixed HTML page over loopback HTTP from a background thread, on a port the kernel
 * picks. The constructor binds port 0, reads back the assigned port for port() and then starts
 * serve(); the destructor sets stop_ and joins before closing the listener. Requests are read but
 * never parsed.
 */
#include "integration/shell/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace qv::test {

HttpServer::HttpServer(std::string page) : page_(std::move(page)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener_, 16);
  socklen_t len = sizeof a;
  // sin_port was left 0, so getsockname reports the port the kernel assigned.
  getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // The thread starts last, so listener_ and port_ are set before serve() uses them.
  thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
  stop_ = true;
  // serve() checks stop_ between 50 ms polls, so the join waits at most for the connection in
  // progress.
  thread_.join();
  close(listener_);
}

void HttpServer::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string request;
    char buf[4096];
    // Reads until the blank line ending the headers, a 2 s silence or a close; any body is ignored
    // and the page is sent regardless.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 2000) <= 0) break;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(page_.size()) + "\r\n\r\n" + page_;
    // write may send only part of the buffer, so the loop continues from the offset until all is
    // sent or an error occurs.
    for (std::size_t off = 0; off < response.size();) {
      ssize_t n = write(c, response.data() + off, response.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    close(c);
  }
}

}  // namespace qv::test
