#include "ssh/tunnel.hpp"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/unique_fd.hpp"
#include "state/file_helpers.hpp"

namespace qv {

namespace {

// It reads errno, so it must run straight after the failing call.
SshError socket_error() { return SshError::unreachable(io_error_text({errno, std::system_category()})); }

}  // namespace

void Tunnel::cancel() {
  // exchange lets only the first call remove the forward, whether that call comes from cancel or
  // from the destructor.
  if (cancelled_.exchange(true)) return;
  session_->driver().remove_forward(listener_);
}

std::expected<std::unique_ptr<Tunnel>, SshError> open_tunnel(std::shared_ptr<SshSession> session,
                                                             std::uint16_t remote_port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(socket_error());
  int one = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return std::unexpected(socket_error());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the system for a free port; getsockname below reads back the one it chose.
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return std::unexpected(socket_error());
  if (::listen(fd.get(), 128) != 0) return std::unexpected(socket_error());
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::unexpected(socket_error());
  // The descriptor is moved into add_forward. A driver failure is reported as Unreachable carrying
  // the driver error's detail.
  auto id = session->driver().add_forward(std::move(fd), "127.0.0.1", remote_port);
  if (!id) return std::unexpected(SshError::unreachable(id.error().detail));
  return std::make_unique<Tunnel>(std::move(session), *id, addr);
}

}  // namespace qv
