#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "ssh/driver.hpp"
#include "ssh/target.hpp"

namespace qv {

// One authenticated SSH connection, shared by whoever uses it (registry, open
// servers, forwards, commands in progress). Its libssh session lives on the
// driver's owner thread; every method here may be called from any thread and
// several at once. Released by its last holder, it sends a disconnect.
class SshSession {
 public:
  SshSession(SshTarget target, std::unique_ptr<SessionDriver> driver)
      : target_(std::move(target)),
        driver_(std::move(driver)) {}

  // The target exactly as the caller passed it.
  const SshTarget& target() const { return target_; }

  // any thread
  std::expected<OpenedChannel, SshError> open_exec(std::string_view command, Deadline deadline) {
    return driver_->open_channel(ExecRequest{std::string(command)}, deadline);
  }
  // any thread
  std::expected<OpenedChannel, SshError> open_subsystem(std::string_view name, Deadline deadline) {
    return driver_->open_channel(SubsystemRequest{std::string(name)}, deadline);
  }
  // any thread
  std::expected<OpenedChannel, SshError> open_direct_tcpip(std::string_view host, std::uint16_t port,
                                                           std::string_view originator, std::uint16_t originator_port,
                                                           Deadline deadline) {
    return driver_->open_channel(DirectTcpipRequest{std::string(host), port, std::string(originator), originator_port},
                                 deadline);
  }
  SessionDriver& driver() { return *driver_; }

  // any thread; asks the server to end the connection, does not wait for it
  void disconnect() { driver_->disconnect(); }
  // any thread; false once the connection ended (disconnect, server, inactivity limit)
  bool is_open() const { return driver_->alive(); }

 private:
  SshTarget target_;
  std::unique_ptr<SessionDriver> driver_;
};

}  // namespace qv
