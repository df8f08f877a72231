// This file defines recv and poll for the whole program: libssh calls them
// through the dynamic linker, which finds a program's own definitions first.
// Each passes the call on to the next definition (the C library's, or a
// sanitizer's in checked builds) unless the calling thread has a ReadAhead for
// that descriptor.
#undef _FORTIFY_SOURCE
#include "ssh/read_ahead.hpp"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qv {

namespace {

thread_local ReadAhead* current = nullptr;

using RecvCall = ssize_t (*)(int, void*, std::size_t, int);
using PollCall = int (*)(pollfd*, nfds_t, int);

// Looked up at the first call, which may come from another library's
// initialisation before this program's own has run; without a lock, so that a
// first call from a signal handler cannot wait on one.
template <class Call>
Call next(std::atomic<Call>& slot, const char* name) {
  Call call = slot.load(std::memory_order_relaxed);
  if (!call) {
    call = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
    slot.store(call, std::memory_order_relaxed);
  }
  return call;
}

std::atomic<RecvCall> recv_slot{nullptr};
std::atomic<PollCall> poll_slot{nullptr};
RecvCall next_recv() { return next(recv_slot, "recv"); }
PollCall next_poll() { return next(poll_slot, "poll"); }

}  // namespace

ssize_t ReadAhead::take(void* buf, std::size_t n, int flags) {
  if (held() == 0) {
    if (n >= kReadAheadBytes) return next_recv()(fd_, buf, n, flags);
    ssize_t got = next_recv()(fd_, data_.get(), kReadAheadBytes, flags);
    if (got <= 0) return got;
    off_ = 0;
    len_ = static_cast<std::size_t>(got);
  }
  std::size_t k = std::min(n, held());
  std::memcpy(buf, data_.get() + off_, k);
  off_ += k;
  return static_cast<ssize_t>(k);
}

ReadAhead::ReadAhead(int fd) : fd_(fd), data_(new char[kReadAheadBytes]), outer_(current) { current = this; }

ReadAhead::~ReadAhead() { current = outer_; }

}  // namespace qv

extern "C" ssize_t recv(int fd, void* buf, std::size_t n, int flags) {
  qv::ReadAhead* r = qv::current;
  // Only plain reads are answered from what is held; libssh makes no other.
  if (!r || fd != r->fd() || (flags & ~MSG_DONTWAIT) != 0 || n == 0) return qv::next_recv()(fd, buf, n, flags);
  return r->take(buf, n, flags);
}

extern "C" int poll(pollfd* fds, nfds_t n, int timeout) {
  qv::ReadAhead* r = qv::current;
  if (!r || r->held() == 0) return qv::next_poll()(fds, n, timeout);
  pollfd* held = std::find_if(fds, fds + n, [&](const pollfd& p) { return p.fd == r->fd() && (p.events & POLLIN); });
  if (held == fds + n) return qv::next_poll()(fds, n, timeout);
  // libssh's own rounds ask about the connection alone, mostly for reading:
  // that needs no system call.
  if (n == 1 && (held->events & ~(POLLIN | POLLPRI)) == 0) {
    held->revents = POLLIN;
    return 1;
  }
  // The held bytes are ready now: the others only get a look, and a look that
  // fails (a signal) finds nothing else ready.
  int ready = qv::next_poll()(fds, n, 0);
  if (ready < 0) {
    for (nfds_t i = 0; i < n; ++i) fds[i].revents = 0;
    ready = 0;
  }
  if (held->revents == 0) ++ready;
  held->revents |= POLLIN;
  return ready;
}
