#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/ssh_handles.hpp"
#include "base/unique_fd.hpp"
#include "ssh/settings.hpp"
#include "ssh/ssh_error.hpp"

namespace qv {

using Deadline = std::chrono::steady_clock::time_point;

// How a channel ended, known once the server closed it (or the session died)
// and all its data was handed to the local side.
struct ChannelOutcome {
  std::optional<std::uint32_t> exit_status;
  bool session_lost = false;
};

// A channel seen from another thread: a local stream socket that carries the
// channel's data both ways (shutdown(SHUT_WR) sends end-of-file), a second one
// carrying the server's standard error for exec channels, and the outcome.
struct OpenedChannel {
  UniqueFd stream;
  UniqueFd errors;
  std::shared_future<ChannelOutcome> outcome;
};

struct ExecRequest {
  std::string command;
};
struct SubsystemRequest {
  std::string name;
};
struct DirectTcpipRequest {
  std::string host;
  std::uint16_t port;
  std::string originator;
  std::uint16_t originator_port;
};
using ChannelRequest = std::variant<ExecRequest, SubsystemRequest, DirectTcpipRequest>;

// The owner of one authenticated libssh session. Only its thread touches the
// session and its channels; other threads post requests and are woken by
// futures. Each channel is bridged to a local socket with flow control on both
// sides, so a slow reader holds back only its own channel; a second thread
// writes the channels' output to their sockets. The driver also closes the
// connection after the inactivity limit.
class SessionDriver {
 public:
  // Takes over a connected, authenticated session and starts its thread; fails
  // (dropping the session) when the thread's wake-up or poll set cannot be made.
  static std::expected<std::unique_ptr<SessionDriver>, SshError> start(SshHandle session,
                                                                       const SshClientSettings& settings);
  ~SessionDriver();  // disconnects (if still connected) and joins
  SessionDriver(const SessionDriver&) = delete;
  SessionDriver& operator=(const SessionDriver&) = delete;

  // any thread; waits until the channel is open (or fails) or the deadline passes
  std::expected<OpenedChannel, SshError> open_channel(ChannelRequest request, Deadline deadline);

  // any thread; the driver owns the listening socket from here: every accepted
  // connection becomes a direct-tcpip channel to host:port
  std::expected<std::uint64_t, SshError> add_forward(UniqueFd listener, std::string host, std::uint16_t port);
  // any thread; closes the listener (new connections are refused), forwarded
  // connections in progress go on; returns once the listener is closed
  void remove_forward(std::uint64_t id);

  // any thread; hands a disconnect to the owner thread and returns
  void disconnect();
  // any thread
  bool alive() const;

  struct Impl;

 private:
  explicit SessionDriver(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
