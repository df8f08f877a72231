#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>

#include "ssh/session.hpp"
#include "ssh/ssh_error.hpp"

namespace qv {

// A listener on 127.0.0.1 whose every accepted connection is forwarded over the
// session as a direct-tcpip channel to 127.0.0.1:<remote port> on the server.
// The session's owner thread does the accepting and the copying.
class Tunnel {
 public:
  Tunnel(std::shared_ptr<SshSession> session, std::uint64_t listener, sockaddr_in local)
      : session_(std::move(session)),
        listener_(listener),
        local_(local) {}
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;
  // Stops accepting, as cancel does.
  ~Tunnel() { cancel(); }

  // The listener's address: 127.0.0.1 and the port the system chose.
  const sockaddr_in& local_address() const { return local_; }
  std::uint16_t local_port() const { return ntohs(local_.sin_port); }

  // any thread; closes the listener at once (new connections are refused) while
  // connections already forwarded go on to their end. Idempotent.
  void cancel();

 private:
  std::shared_ptr<SshSession> session_;
  std::uint64_t listener_;
  sockaddr_in local_;
  std::atomic<bool> cancelled_{false};
};

// any thread
std::expected<std::unique_ptr<Tunnel>, SshError> open_tunnel(std::shared_ptr<SshSession> session,
                                                             std::uint16_t remote_port);

}  // namespace qv
