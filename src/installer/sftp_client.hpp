#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "base/unique_fd.hpp"

namespace qv {

// The client half of SFTP version 3, only as much as an upload needs (INIT,
// REALPATH, OPEN, WRITE, CLOSE), over the local stream of a "sftp" subsystem
// channel. Written by hand: libssh's client sends one synchronous request per
// write and cannot share the session's owner thread.
// Failures are the description of what went wrong. One thread at a time.
class SftpClient {
 public:
  // A request (or a run of writes) fails when no byte moves for this long.
  static constexpr std::chrono::seconds kStall{120};
  static constexpr std::size_t kChunk = 64 * 1024;  // sftp-server drops messages of 256 KiB
  static constexpr std::size_t kInFlight = 64;

  // Exchanges versions on the channel's stream.
  static std::expected<SftpClient, std::string> start(UniqueFd stream);

  // The first name the server resolves `path` to.
  std::expected<std::string, std::string> realpath(const std::string& path);
  // Opens for writing with WRITE|CREAT|TRUNC and no attributes; answers the handle.
  std::expected<std::string, std::string> open_truncate(const std::string& path);
  // Writes `data` from offset 0 with many requests in flight. `acked` is told
  // the length of the prefix the server has accepted whenever it grows.
  std::expected<void, std::string> write_all(const std::string& handle, std::span<const std::uint8_t> data,
                                             const std::function<void(std::size_t)>& acked);
  std::expected<void, std::string> close(const std::string& handle);

 private:
  explicit SftpClient(UniqueFd fd) : fd_(std::move(fd)) {}
  struct Reply {
    std::uint8_t type = 0;
    std::uint32_t id = 0;
    std::string body;  // after the id
  };
  std::expected<void, std::string> send(const std::string& packet);
  std::expected<void, std::string> flush_some(bool wait_for_input);
  std::expected<Reply, std::string> next_reply();
  std::expected<Reply, std::string> request(std::uint8_t type, const std::string& payload);

  UniqueFd fd_;
  std::string out_;  // bytes queued for the socket, the first out_sent_ of them already handed over
  std::size_t out_sent_ = 0;
  std::string in_;  // bytes received, not yet cut into replies
  std::uint32_t next_id_ = 1;
};

}  // namespace qv
