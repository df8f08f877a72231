#pragma once
// A loopback HTTP server answering every request with one fixed page.
#include <atomic>
#include <string>
#include <thread>

namespace qv::test {

class HttpServer {
 public:
  explicit HttpServer(std::string page);
  ~HttpServer();
  int port() const { return port_; }

 private:
  void serve();
  std::string page_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qv::test
