#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

namespace qv {

// libssh reads its connection 4 KiB per poll round, one poll and one recv
// each, and polls again before every read. While many channels receive, those
// system calls were most of the session thread's time. A ReadAhead, alive on
// the thread that drives the session, reads the connection in steps of
// kReadAheadBytes instead and answers that thread's recv and poll calls on the
// connection from what it holds; calls on any other descriptor, or from any
// other thread, go to the C library as before.
class ReadAhead {
 public:
  static constexpr std::size_t kReadAheadBytes = 256 * 1024;
  // Serves the calling thread for `fd` until destroyed on that thread.
  explicit ReadAhead(int fd);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  int fd() const { return fd_; }
  // Bytes read from the connection that nobody has taken yet.
  std::size_t held() const { return len_ - off_; }
  // A recv of the connection: from what is held, reading ahead when empty.
  ssize_t take(void* buf, std::size_t n, int flags);

 private:
  int fd_;
  std::unique_ptr<char[]> data_;
  std::size_t off_ = 0;
  std::size_t len_ = 0;
  ReadAhead* outer_;
};

}  // namespace qv
