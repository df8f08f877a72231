#include "ssh/driver.hpp"

#include "ssh/read_ahead.hpp"

#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/server.h>  // ssh_send_keepalive, which a client may send as well
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;        // per channel per turn, for fairness
constexpr std::size_t kBacklogCap = 256 * 1024;  // held for a slow local reader before libssh keeps the rest
// The session's thread sends this much itself to an idle local socket, as it
// does everything while at most one channel receives: a small answer waits for
// no other thread.
constexpr std::size_t kDirectSend = 16 * 1024;
constexpr int kDrainRounds = 64;
constexpr int kPullRounds = 4;     // reads of output libssh holds, per channel per turn
constexpr int kDiscardRounds = 4;  // chunks of unwanted local input dropped per channel per turn
constexpr std::uint64_t kWindowTopUp = 128 * 1024;
// libssh keeps each channel's receive window near this by itself.
constexpr std::uint64_t kLibraryWindow = 1'280'000;
// What the channels receiving at once may be granted beyond libssh's own
// windows: enough for a few streams over a long round trip. Every byte granted
// may queue ahead of another channel's answer, and the server's buffers grow
// with it, so many channels at once keep libssh's windows only.
constexpr std::uint64_t kGrownWindows = 8 * 1024 * 1024;
constexpr auto kReceivingLately = std::chrono::milliseconds(100);
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK || e == EINTR; }

// Bytes on their way from a channel to one local socket. The session's thread
// adds what the server sent; the writer thread hands it to the socket, so while
// many channels receive, the session's thread does not pay for their sends (on
// loopback a send also runs the reader's side of TCP) and drains the
// connection as fast as the server fills it. Both sides hold `m`; the writer
// touches the socket only under it and never once the owner released it.
struct LocalStream {
  int fd = -1;
  std::mutex m;
  std::string data;                  // guarded by m
  std::size_t off = 0;               // guarded by m
  bool end = false;                  // guarded by m: shut the write side down once all is sent
  bool released = false;             // guarded by m: the owner is closing the socket
  bool with_writer = false;          // guarded by m: on the writer's list
  bool wants_room = false;           // guarded by m: libssh holds more for this stream; wake the owner on room
  std::atomic<std::size_t> held{0};  // bytes the socket has not taken yet
  std::atomic<bool> ended{false};    // everything sent and the write side shut down
  std::atomic<bool> gone{false};     // the local side refused data
};

// The owner's side of one local stream.
struct Outbound {
  std::shared_ptr<LocalStream> stream;  // none: no local socket for this stream
  bool in_library = false;              // libssh still holds bytes we did not take
  bool end_asked = false;               // end-of-file handed to the writer
  bool done() const { return !stream || (stream->ended.load() && !in_library); }
};

// Hands the channels' output to the local sockets on a thread of its own.
class LocalWriter {
 public:
  LocalWriter(std::function<void()> wake_owner, std::atomic<std::uint64_t>& moved)
      : wake_owner_(std::move(wake_owner)),
        moved_(moved) {}
  ~LocalWriter() { stop(); }
  LocalWriter(const LocalWriter&) = delete;
  LocalWriter& operator=(const LocalWriter&) = delete;
  bool start() {
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake_.valid()) return false;
    thread_ = std::thread([this] { run(); });
    return true;
  }
  void stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    kick();
    thread_.join();
  }
  // owner thread, with s.m held: puts the stream on the writer's list; the
  // writer starts on it at the next start_ready
  void take_locked(const std::shared_ptr<LocalStream>& s) {
    if (s->with_writer) return;
    s->with_writer = true;
    std::lock_guard lock(m_);
    ready_.push_back(s);
    owed_kick_ = true;
  }
  // owner thread, with s.m held: the owner is about to close the socket. A
  // stream waiting for room has the socket in the writer's poll, which keeps
  // the connection open until that poll returns: the writer lets go of it at
  // the next start_ready.
  void release_locked(LocalStream& s) {
    s.released = true;
    if (s.with_writer) owed_kick_ = true;
  }
  // owner thread: whether output may go straight to an idle socket
  bool sends_directly(std::size_t len) const { return len <= kDirectSend || !busy_; }
  void set_busy(bool busy) { busy_ = busy; }
  std::atomic<std::uint64_t>& moved() { return moved_; }
  // owner thread, once per turn: one wake-up for all the streams taken since
  void start_ready() {
    if (!owed_kick_) return;
    owed_kick_ = false;
    kick();
  }

 private:
  void kick() {
    std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
  // false: the stream waits for room in its socket
  bool serve(LocalStream& s, bool& tell_owner) {
    std::lock_guard lock(s.m);
    s.with_writer = false;
    if (s.released) return true;
    while (s.off < s.data.size() && !s.gone.load()) {
      ssize_t n = ::send(s.fd, s.data.data() + s.off, s.data.size() - s.off, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        s.off += static_cast<std::size_t>(n);
        s.held -= static_cast<std::size_t>(n);
        moved_ += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && would_block(errno)) {
        s.with_writer = true;
        if (s.off > kBacklogCap / 2) {
          s.data.erase(0, s.off);
          s.off = 0;
        }
        if (s.wants_room && s.held < kBacklogCap / 2) {
          s.wants_room = false;
          tell_owner = true;
        }
        return false;
      }
      s.gone = true;
      tell_owner = true;
    }
    s.data.clear();
    s.off = 0;
    s.held = 0;
    if (s.end && !s.ended.load() && !s.gone.load()) {
      ::shutdown(s.fd, SHUT_WR);
      s.ended = true;
      tell_owner = true;  // the channel may be finished now
    }
    if (s.wants_room) {
      s.wants_room = false;
      tell_owner = true;
    }
    return true;
  }
  void run() {
    std::vector<std::shared_ptr<LocalStream>> work, waiting;
    std::vector<pollfd> fds;
    for (;;) {
      {
        std::lock_guard lock(m_);
        if (stopping_) return;
        work.swap(ready_);
      }
      work.insert(work.end(), waiting.begin(), waiting.end());
      waiting.clear();
      bool tell_owner = false;
      for (auto& s : work)
        if (!serve(*s, tell_owner)) waiting.push_back(s);
      work.clear();
      if (tell_owner) wake_owner_();
      fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
      for (auto& s : waiting) fds.push_back({s->fd, POLLOUT, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
      if (fds[0].revents & POLLIN) {
        std::uint64_t v;
        (void)!::read(wake_.get(), &v, sizeof v);
      }
    }
  }

  std::function<void()> wake_owner_;
  std::atomic<std::uint64_t>& moved_;
  UniqueFd wake_;
  std::thread thread_;
  std::mutex m_;
  std::vector<std::shared_ptr<LocalStream>> ready_;  // guarded by m_
  bool stopping_ = false;                            // guarded by m_
  bool owed_kick_ = false;                           // owner thread only
  bool busy_ = false;                                // owner thread only
};

enum class Phase { Opening, Requesting, Open };

// From the server to the local sockets.
enum class Download {
  Open,
  Ended,   // the server sent end-of-file; what it sent before still reaches the local side
  Closed,  // the server closed the channel
};

// From the local socket to the server.
enum class Upload {
  Open,
  Ended,    // the local side sent end-of-file; what it sent before still goes to the server
  EofSent,  // and the server has been told
};

struct Bridge {
  // Freed in finish, after its callbacks are removed and before the session
  // goes: libssh keeps a freed channel until the server's close arrives.
  SshChannelHandle ch;
  UniqueFd local;
  UniqueFd local_errors;
  ChannelRequest request;
  Phase phase = Phase::Opening;
  std::shared_ptr<std::promise<std::expected<void, SshError>>> opened;  // none for forwarded connections
  std::shared_ptr<std::atomic<bool>> abandoned;                         // the opener stopped waiting
  std::promise<ChannelOutcome> outcome;
  ChannelOutcome result;

  Outbound out, errs;
  std::string to_channel;
  std::size_t to_channel_off = 0;
  Download down = Download::Open;
  Upload up = Upload::Open;
  bool failed = false;
  std::uint64_t since_grow = 0;
  bool got_data = false;          // since the last turn
  Clock::time_point last_data{};  // the last turn it got data in
  LocalWriter* writer = nullptr;
  ssh_channel_callbacks_struct callbacks{};
};

// Owner thread: adds up to `len` bytes to the stream's held output and hands
// the stream to the writer; answers how many it took. Bytes libssh still keeps
// are taken within the stream's bound; bytes already read out of libssh are
// taken whole, or they would be lost.
std::size_t hand_on(Bridge& b, Outbound& o, const char* p, std::size_t len, bool bounded) {
  LocalStream& s = *o.stream;
  std::lock_guard lock(s.m);
  std::size_t sent = 0;
  if (s.data.empty() && !s.with_writer && b.writer->sends_directly(len)) {
    ssize_t n = ::send(s.fd, p, len, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && !would_block(errno)) {
      s.gone = true;
      return len;
    }
    if (n > 0) {
      sent = static_cast<std::size_t>(n);
      b.writer->moved() += sent;
    }
  }
  std::size_t held = s.held.load();
  std::size_t take = len - sent;
  if (bounded) take = std::min(take, held < kBacklogCap ? kBacklogCap - held : 0);
  if (take > 0) {
    s.data.append(p + sent, take);
    s.held += take;
    b.writer->take_locked(o.stream);
  }
  if (sent + take < len) s.wants_room = true;
  return sent + take;
}

int on_data(ssh_session, ssh_channel, void* data, uint32_t len, int is_stderr, void* userdata) {
  auto* b = static_cast<Bridge*>(userdata);
  Outbound& o = is_stderr ? b->errs : b->out;
  if (!o.stream || o.end_asked || o.stream->gone.load() || b->failed)
    return static_cast<int>(len);  // nobody to hand it to
  std::size_t used = hand_on(*b, o, static_cast<const char*>(data), len, true);
  if (used < len) o.in_library = true;
  if (!is_stderr) b->since_grow += used;
  b->got_data = true;
  return static_cast<int>(used);
}

void on_eof(ssh_session, ssh_channel, void* userdata) {
  auto* b = static_cast<Bridge*>(userdata);
  if (b->down == Download::Open) b->down = Download::Ended;
}

void on_close(ssh_session, ssh_channel, void* userdata) { static_cast<Bridge*>(userdata)->down = Download::Closed; }

void on_exit_status(ssh_session, ssh_channel, int status, void* userdata) {
  static_cast<Bridge*>(userdata)->result.exit_status = static_cast<std::uint32_t>(status);
}

// One turn's poll set: the wake-up, the session's socket, then listeners, then
// local sockets of bridges.
struct PollSet {
  std::vector<pollfd> fds;
  std::vector<Bridge*> owners;  // bridge of each pollfd from first_bridge on
  std::vector<std::uint64_t> listener_ids;
  std::size_t first_bridge = 0;
};

struct Listener {
  UniqueFd fd;
  std::string host;
  std::uint16_t port = 0;
  Clock::time_point resume{};
};

}  // namespace

struct SessionDriver::Impl {
  SshHandle session;
  SshClientSettings settings;
  SshEventHandle event;  // freed before the session it polls
  UniqueFd wake;
  std::thread thread;

  std::mutex mutex;
  std::deque<std::function<void()>> queue;  // run on the owner thread
  bool stopping = false;                    // guarded by mutex
  std::atomic<bool> alive{true};

  // owner thread only
  std::list<std::unique_ptr<Bridge>> bridges;
  std::map<std::uint64_t, Listener> listeners;
  std::uint64_t next_listener = 1;
  std::vector<char> scratch;
  std::size_t receiving = 0;  // channels that got data lately
  Clock::time_point last_activity = Clock::now();
  // Bytes moved on the local sockets; progress there is activity too, or a
  // slow local reader would see the connection closed under it.
  std::atomic<std::uint64_t> local_moved{0};
  std::unique_ptr<LocalWriter> writer;
  std::uint64_t seen_moved = 0;
  // libssh counts what it reads; a change outside the drain loop means a nested
  // read (inside a channel call) consumed packets that no poll will announce.
  ssh_counter_struct packet_count{};
  ssh_counter_struct byte_count{};
  std::uint64_t seen_input = 0;
  std::uint64_t input_mark() const {
    return packet_count.in_packets + packet_count.in_bytes + byte_count.in_packets + byte_count.in_bytes;
  }
  // Keep-alives: anything the server sends shows it is there.
  std::uint64_t heard_input = 0;
  Clock::time_point keepalive_due{};
  int keepalives_unanswered = 0;

  // any thread: false when the owner has stopped
  bool post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      if (stopping || !alive.load()) return false;
      queue.push_back(std::move(job));
    }
    std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof one);
    return true;
  }

  std::string error_text() const {
    const char* e = ssh_get_error(session.get());
    return e && *e ? e : "соединение закрыто";
  }

  void run();
  void advance_bridges();
  int build_poll_set(PollSet& set, Clock::time_point now);
  bool dispatch(const PollSet& set, Clock::time_point now);
  void turn_requests();
  void start_bridge(std::unique_ptr<Bridge> b);
  void advance_opening(Bridge& b);
  void mark_open(Bridge& b);
  void grow_window(Bridge& b);
  void pull(Bridge& b, Outbound& o, int is_stderr);
  void deliver(Bridge& b, Outbound& o, int is_stderr);
  void service(Bridge& b);
  void feed(Bridge& b);
  void discard_input(Bridge& b);
  void note_local_progress(Clock::time_point now) {
    std::uint64_t moved = local_moved.load();
    if (moved == seen_moved) return;
    seen_moved = moved;
    last_activity = now;
  }
  void note_heard(Clock::time_point now) {
    if (input_mark() == heard_input) return;
    heard_input = input_mark();
    keepalives_unanswered = 0;
    keepalive_due = now + settings.keepalive_interval;
  }
  bool carries_something() const { return !listeners.empty() || !bridges.empty(); }
  bool keep_alive(Clock::time_point now);
  void flush_to_channel(Bridge& b);
  bool finished(const Bridge& b) const;
  void finish(Bridge& b, bool session_lost);
  void fail_open(Bridge& b, SshError e);
  void accept_from(Listener& l);
  void shut_down(bool lost);
  bool write_pending() const { return (ssh_get_poll_flags(session.get()) & SSH_WRITE_PENDING) != 0; }
};

void SessionDriver::Impl::start_bridge(std::unique_ptr<Bridge> b) {
  b->ch.reset(ssh_channel_new(session.get()));
  if (!b->ch) {
    fail_open(*b, SshError::protocol(error_text()));
    return;
  }
  b->callbacks.userdata = b.get();
  b->callbacks.channel_data_function = on_data;
  b->callbacks.channel_eof_function = on_eof;
  b->callbacks.channel_close_function = on_close;
  b->callbacks.channel_exit_status_function = on_exit_status;
  ssh_callbacks_init(&b->callbacks);
  ssh_set_channel_callbacks(b->ch.get(), &b->callbacks);
  for (auto [o, fd] : {std::pair{&b->out, b->local.get()}, std::pair{&b->errs, b->local_errors.get()}}) {
    if (fd < 0) continue;
    o->stream = std::make_shared<LocalStream>();
    o->stream->fd = fd;
  }
  b->writer = writer.get();
  Bridge& ref = *b;
  bridges.push_back(std::move(b));
  advance_opening(ref);
}

void SessionDriver::Impl::fail_open(Bridge& b, SshError e) {
  if (b.opened) b.opened->set_value(std::unexpected(std::move(e)));
  b.opened.reset();
  b.failed = true;
}

void SessionDriver::Impl::advance_opening(Bridge& b) {
  if (b.failed) return;
  if (b.phase == Phase::Opening) {
    int rc;
    if (auto* d = std::get_if<DirectTcpipRequest>(&b.request))
      rc = ssh_channel_open_forward(b.ch.get(), d->host.c_str(), d->port, d->originator.c_str(), d->originator_port);
    else rc = ssh_channel_open_session(b.ch.get());
    if (rc == SSH_AGAIN) return;
    if (rc != SSH_OK) return fail_open(b, SshError::protocol(error_text()));
    if (std::holds_alternative<DirectTcpipRequest>(b.request)) return mark_open(b);
    b.phase = Phase::Requesting;
  }
  if (b.phase == Phase::Requesting) {
    if (auto* x = std::get_if<ExecRequest>(&b.request)) {
      int rc = ssh_channel_request_exec(b.ch.get(), x->command.c_str());
      if (rc == SSH_AGAIN) return;
      // A refused exec shows as a channel that closes without output.
      if (rc != SSH_OK && !ssh_is_connected(session.get())) return fail_open(b, SshError::protocol(error_text()));
    } else if (auto* s = std::get_if<SubsystemRequest>(&b.request)) {
      int rc = ssh_channel_request_subsystem(b.ch.get(), s->name.c_str());
      if (rc == SSH_AGAIN) return;
      if (rc != SSH_OK) return fail_open(b, SshError::protocol(error_text()));
    }
    mark_open(b);
  }
}

void SessionDriver::Impl::mark_open(Bridge& b) {
  b.phase = Phase::Open;
  grow_window(b);
  if (b.opened) b.opened->set_value({});
  b.opened.reset();
  if (b.abandoned && b.abandoned->load()) b.failed = true;
}

// libssh keeps its receive window near 1.28 MB; a read asking for more makes it
// announce the larger window, which long round trips need, while only a few
// channels receive at once.
void SessionDriver::Impl::grow_window(Bridge& b) {
  b.since_grow = 0;
  if (b.out.in_library || !b.out.stream) return;
  auto window = std::min<std::uint64_t>(settings.channel_window, kGrownWindows / std::max<std::size_t>(receiving, 1));
  if (window <= kLibraryWindow) return;
  scratch.resize(window);
  int n = ssh_channel_read_timeout(b.ch.get(), scratch.data(), static_cast<uint32_t>(window), 0, 0);
  // Nothing was held in libssh, so this is at most what arrived meanwhile.
  if (n > 0) hand_on(b, b.out, scratch.data(), static_cast<std::size_t>(n), false);
}

// Takes what libssh holds for the stream, as far as the stream's bound allows
// (the read may also hand on packets it processes, so the stream can end up a
// little over its bound).
void SessionDriver::Impl::pull(Bridge& b, Outbound& o, int is_stderr) {
  std::size_t held = o.stream->held.load();
  if (held >= kBacklogCap) return;
  std::size_t room = kBacklogCap - held;
  scratch.resize(std::max<std::size_t>(scratch.size(), kBacklogCap));
  int n = ssh_channel_read_timeout(b.ch.get(), scratch.data(), static_cast<uint32_t>(room), is_stderr, 0);
  if (n < static_cast<int>(room)) o.in_library = false;
  if (n > 0) hand_on(b, o, scratch.data(), static_cast<std::size_t>(n), false);
}

// Takes what libssh still holds while the stream has room. No packet announces
// that data, so what is left waits for the writer, which wakes this thread
// once it has made room.
void SessionDriver::Impl::deliver(Bridge& b, Outbound& o, int is_stderr) {
  if (o.stream->gone.load()) {
    b.failed = true;
    return;
  }
  for (int round = 0; o.in_library && round < kPullRounds; ++round) pull(b, o, is_stderr);
  if (!o.in_library) return;
  std::lock_guard lock(o.stream->m);
  o.stream->wants_room = true;
  writer->take_locked(o.stream);
}

void SessionDriver::Impl::flush_to_channel(Bridge& b) {
  if (b.down == Download::Closed) {  // nobody reads it any more
    b.to_channel.clear();
    b.to_channel_off = 0;
    return;
  }
  while (b.to_channel_off < b.to_channel.size() && !write_pending()) {
    std::uint32_t window = ssh_channel_window_size(b.ch.get());
    if (window == 0) return;
    std::size_t n = std::min<std::size_t>(b.to_channel.size() - b.to_channel_off, window);
    int w = ssh_channel_write(b.ch.get(), b.to_channel.data() + b.to_channel_off, static_cast<uint32_t>(n));
    if (w < 0) {
      if (b.down == Download::Closed) break;  // the close arrived inside the write
      b.failed = true;
      return;
    }
    if (w == 0) return;
    b.to_channel_off += static_cast<std::size_t>(w);
  }
  if (b.to_channel_off == b.to_channel.size() || b.down == Download::Closed) {
    b.to_channel.clear();
    b.to_channel_off = 0;
  }
}

// Reads what the local side sent, no more than the channel's window takes.
void SessionDriver::Impl::feed(Bridge& b) {
  if (b.up != Upload::Open) return;
  if (b.down == Download::Closed) return discard_input(b);
  if (!b.to_channel.empty()) return;
  std::uint32_t window = ssh_channel_window_size(b.ch.get());
  if (window == 0) return;
  scratch.resize(std::max<std::size_t>(scratch.size(), kChunk));
  std::size_t want = std::min<std::size_t>(kChunk, window);
  ssize_t n = ::recv(b.local.get(), scratch.data(), want, MSG_DONTWAIT);
  if (n == 0) {
    b.up = Upload::Ended;
    return;
  }
  if (n < 0) {
    if (!would_block(errno)) b.failed = true;
    return;
  }
  local_moved += static_cast<std::uint64_t>(n);
  int w = ssh_channel_write(b.ch.get(), scratch.data(), static_cast<uint32_t>(n));
  if (w < 0) {
    if (b.down != Download::Closed) b.failed = true;  // else the close arrived inside the write: nobody reads it
    return;
  }
  if (w < n) b.to_channel.assign(scratch.data() + w, static_cast<std::size_t>(n - w));
}

// After the server closed the channel, local input has nowhere to go. It is
// read and dropped rather than left unread: the output still has to reach the
// local side, and a writer must not block on a full socket meanwhile.
void SessionDriver::Impl::discard_input(Bridge& b) {
  scratch.resize(std::max<std::size_t>(scratch.size(), kChunk));
  for (int i = 0; i < kDiscardRounds; ++i) {
    ssize_t n = ::recv(b.local.get(), scratch.data(), kChunk, MSG_DONTWAIT);
    if (n > 0) {
      local_moved += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) b.up = Upload::Ended;
    else if (!would_block(errno)) b.failed = true;
    return;
  }
}

void SessionDriver::Impl::service(Bridge& b) {
  if (b.phase != Phase::Open || b.failed) return;
  for (auto [o, err] : {std::pair{&b.out, 0}, std::pair{&b.errs, 1}}) {
    if (!o->stream) continue;
    deliver(b, *o, err);
    if (b.failed) return;
    if (b.down != Download::Open && !o->in_library && !o->end_asked) {
      o->end_asked = true;
      std::lock_guard lock(o->stream->m);
      o->stream->end = true;
      writer->take_locked(o->stream);
    }
  }
  flush_to_channel(b);
  if (b.up == Upload::Ended && b.to_channel.empty() && b.down != Download::Closed) {
    if (ssh_channel_send_eof(b.ch.get()) == SSH_ERROR) b.failed = true;
    b.up = Upload::EofSent;
  }
  // Top the window up after a few packets, as OpenSSH does, so that long round
  // trips do not drain it.
  if (b.since_grow >= std::min<std::uint64_t>(settings.channel_window / 2, kWindowTopUp)) grow_window(b);
}

bool SessionDriver::Impl::finished(const Bridge& b) const {
  if (b.failed) return true;
  if (b.phase != Phase::Open) return false;
  return b.down == Download::Closed && b.out.done() && b.errs.done();
}

void SessionDriver::Impl::finish(Bridge& b, bool session_lost) {
  if (b.opened) fail_open(b, SshError::protocol(session_lost ? "соединение потеряно" : error_text()));
  b.result.session_lost = session_lost;
  if (b.ch) {
    // libssh frees the channel only when the server's close arrives; no callback may reach this bridge then.
    ssh_remove_channel_callbacks(b.ch.get(), &b.callbacks);
    // A channel the server never opened has nothing to close there.
    if (!session_lost && b.phase != Phase::Opening) ssh_channel_close(b.ch.get());
    b.ch.reset();
  }
  b.outcome.set_value(b.result);
  // The writer must not send on a socket that is closed, or on a number reused.
  for (auto* o : {&b.out, &b.errs})
    if (o->stream) {
      std::lock_guard lock(o->stream->m);
      writer->release_locked(*o->stream);
    }
  // A TCP socket closed with unread input resets the connection, and the reset
  // throws away output the peer has not read yet.
  scratch.resize(std::max<std::size_t>(scratch.size(), kChunk));
  if (b.local.valid())
    while (::recv(b.local.get(), scratch.data(), scratch.size(), MSG_DONTWAIT) > 0) {
    }
  b.local.reset();
  b.local_errors.reset();
}

void SessionDriver::Impl::accept_from(Listener& l) {
  for (int i = 0; i < 64; ++i) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(l.fd.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (!would_block(errno)) l.resume = Clock::now() + kAcceptBackoff;
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto b = std::make_unique<Bridge>();
    b->local.reset(fd);
    b->request = DirectTcpipRequest{l.host, l.port, "127.0.0.1", ntohs(peer.sin_port)};
    start_bridge(std::move(b));
  }
}

void SessionDriver::Impl::turn_requests() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(mutex);
    jobs.swap(queue);
  }
  if (!jobs.empty()) last_activity = Clock::now();
  for (auto& job : jobs) job();
}

void SessionDriver::Impl::shut_down(bool lost) {
  alive.store(false);
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  turn_requests();  // answer whatever arrived meanwhile
  for (auto& b : bridges) finish(*b, true);
  bridges.clear();
  writer->start_ready();
  listeners.clear();
  // ssh_disconnect frees every channel: the bridges let go of theirs first.
  if (!lost && ssh_is_connected(session.get())) {
    // libssh writes a packet at once only if a poll found the socket writable
    // since its last write, and ssh_disconnect closes the socket right after
    // queueing: after a write in this very turn (a forwarded connection's end
    // just sent) the disconnect would be dropped. Flush, then let one poll
    // see the socket writable.
    ssh_blocking_flush(session.get(), 1000);
    if (event) ssh_event_dopoll(event.get(), 0);
    if (ssh_is_connected(session.get())) ssh_disconnect(session.get());
  }
  if (event) {
    ssh_event_remove_session(event.get(), session.get());
    event.reset();
  }
  session.reset();
}

void SessionDriver::Impl::advance_bridges() {
  auto now = Clock::now();
  receiving = 0;
  for (auto& b : bridges) {
    if (b->got_data) {
      b->got_data = false;
      b->last_data = now;
    }
    if (b->last_data != Clock::time_point{} && now - b->last_data < kReceivingLately) ++receiving;
  }
  writer->set_busy(receiving > 1);
  for (auto& b : bridges)
    if (b->phase != Phase::Open) advance_opening(*b);
  for (auto& b : bridges) service(*b);
  for (auto it = bridges.begin(); it != bridges.end();) {
    if (finished(**it)) {
      finish(**it, false);
      it = bridges.erase(it);
    } else {
      ++it;
    }
  }
}

// The wake-up, the session's socket, the listeners not backing off and the
// local sockets with something to do; answers how long poll may wait.
int SessionDriver::Impl::build_poll_set(PollSet& set, Clock::time_point now) {
  set.fds.clear();
  set.owners.clear();
  set.listener_ids.clear();
  set.fds.push_back({wake.get(), POLLIN, 0});
  short ssh_events = POLLIN;
  if (write_pending()) ssh_events |= POLLOUT;
  set.fds.push_back({ssh_get_fd(session.get()), ssh_events, 0});
  auto timeout = settings.inactivity_limit - std::chrono::duration_cast<std::chrono::milliseconds>(now - last_activity);
  for (auto& [id, l] : listeners) {
    if (l.resume > now) {
      timeout = std::min(timeout, std::chrono::duration_cast<std::chrono::milliseconds>(l.resume - now));
      continue;
    }
    set.fds.push_back({l.fd.get(), POLLIN, 0});
    set.listener_ids.push_back(id);
  }
  set.first_bridge = set.fds.size();
  bool pending_out = write_pending();
  for (auto& b : bridges) {
    if (b->phase != Phase::Open || b->failed) continue;
    short ev = 0;
    if (b->up == Upload::Open && (b->down == Download::Closed ||
                                  (b->to_channel.empty() && !pending_out && ssh_channel_window_size(b->ch.get()) > 0)))
      ev |= POLLIN;
    if (ev) {
      set.fds.push_back({b->local.get(), ev, 0});
      set.owners.push_back(b.get());
    }
  }
  if (settings.keepalive_interval.count() > 0 && carries_something())
    timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(keepalive_due - now));
  if (input_mark() != seen_input) return 0;
  return static_cast<int>(std::clamp<long long>(timeout.count(), 0, 60'000));
}

// Acts on what poll found; false when the session is lost.
bool SessionDriver::Impl::dispatch(const PollSet& set, Clock::time_point now) {
  if (set.fds[0].revents & POLLIN) {
    std::uint64_t v;
    (void)!::read(wake.get(), &v, sizeof v);
  }
  if (set.fds[1].revents) last_activity = now;
  // libssh takes at most 4 KiB per poll round: drain what the connection
  // holds (the read-ahead's and the socket's), within bounds so the local
  // sockets get their turn.
  int rc = SSH_OK;
  for (int i = 0; i < kDrainRounds && rc == SSH_OK; ++i) rc = ssh_event_dopoll(event.get(), 0);
  if (rc == SSH_ERROR || !ssh_is_connected(session.get())) return false;
  seen_input = input_mark();
  for (std::size_t i = 0; i < set.listener_ids.size(); ++i) {
    if (!set.fds[2 + i].revents) continue;
    auto it = listeners.find(set.listener_ids[i]);
    if (it != listeners.end()) accept_from(it->second);
  }
  for (std::size_t i = set.first_bridge; i < set.fds.size(); ++i) {
    Bridge* b = set.owners[i - set.first_bridge];
    if (b->failed || !set.fds[i].revents) continue;
    if (set.fds[i].fd == b->local.get() && (set.fds[i].revents & (POLLIN | POLLHUP | POLLERR))) feed(*b);
  }
  return true;
}

// A session with nothing open needs no keep-alives: nobody waits on it, and
// their answers must not hold it past the inactivity limit. false: the server
// left the last ones unanswered.
bool SessionDriver::Impl::keep_alive(Clock::time_point now) {
  if (settings.keepalive_interval.count() <= 0 || !carries_something() || now < keepalive_due) return true;
  if (keepalives_unanswered >= settings.keepalive_count) return false;
  // The request wants a reply, which the server must send (success or failure
  // alike). libssh tracks one at a time: a call that finds the last one's
  // answer only clears it, and a call while one is unanswered only looks for
  // its answer. So the second call sends unless a request is still unanswered.
  ssh_send_keepalive(session.get());
  ssh_send_keepalive(session.get());
  ++keepalives_unanswered;
  keepalive_due = now + settings.keepalive_interval;
  return true;
}

void SessionDriver::Impl::run() {
  ReadAhead ahead(ssh_get_fd(session.get()));
  PollSet set;
  bool lost = false;
  keepalive_due = Clock::now() + settings.keepalive_interval;
  for (;;) {
    turn_requests();
    {
      std::lock_guard lock(mutex);
      if (stopping) break;
    }
    advance_bridges();
    writer->start_ready();

    auto now = Clock::now();
    note_local_progress(now);
    // An open forward belongs to a server window whose page may be idle for
    // long; the connection under it stays until the forward is closed.
    if (!listeners.empty()) last_activity = now;
    int wait_ms = build_poll_set(set, now);
    int ready = ::poll(set.fds.data(), set.fds.size(), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    now = Clock::now();
    if (!dispatch(set, now)) {
      lost = true;
      break;
    }
    writer->start_ready();
    note_local_progress(now);
    note_heard(now);
    if (!keep_alive(now)) {
      lost = true;
      break;
    }
    if (listeners.empty() && now - last_activity >= settings.inactivity_limit) break;
  }
  shut_down(lost);
}

std::expected<std::unique_ptr<SessionDriver>, SshError> SessionDriver::start(SshHandle session,
                                                                             const SshClientSettings& settings) {
  auto impl = std::make_unique<Impl>();
  impl->session = std::move(session);
  impl->settings = settings;
  impl->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  ssh_set_blocking(impl->session.get(), 0);
  ssh_set_counters(impl->session.get(), &impl->packet_count, &impl->byte_count);
  impl->event.reset(ssh_event_new());
  if (impl->event) ssh_event_add_session(impl->event.get(), impl->session.get());
  Impl* raw = impl.get();
  impl->writer = std::make_unique<LocalWriter>(
      [raw] {
        std::uint64_t one = 1;
        (void)!::write(raw->wake.get(), &one, sizeof one);
      },
      impl->local_moved);
  if (!impl->wake.valid() || !impl->event || !impl->writer->start())
    return std::unexpected(SshError::protocol("не удалось запустить поток соединения"));
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<SessionDriver>(new SessionDriver(std::move(impl)));
}

SessionDriver::SessionDriver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SessionDriver::~SessionDriver() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  if (impl_->wake.valid()) {
    std::uint64_t one = 1;
    (void)!::write(impl_->wake.get(), &one, sizeof one);
  }
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->writer->stop();
}

bool SessionDriver::alive() const { return impl_->alive.load(); }

std::expected<OpenedChannel, SshError> SessionDriver::open_channel(ChannelRequest request, Deadline deadline) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return std::unexpected(SshError::protocol(std::string("socketpair: ") + std::strerror(errno)));
  UniqueFd mine(pair[0]);
  auto b = std::make_unique<Bridge>();
  b->local.reset(pair[1]);
  ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
  OpenedChannel result;
  if (std::holds_alternative<ExecRequest>(request)) {
    int err_pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, err_pair) != 0)
      return std::unexpected(SshError::protocol(std::string("socketpair: ") + std::strerror(errno)));
    result.errors.reset(err_pair[0]);
    b->local_errors.reset(err_pair[1]);
    ::fcntl(err_pair[1], F_SETFL, ::fcntl(err_pair[1], F_GETFL) | O_NONBLOCK);
    ::shutdown(err_pair[0], SHUT_WR);
  }
  b->request = std::move(request);
  b->opened = std::make_shared<std::promise<std::expected<void, SshError>>>();
  b->abandoned = std::make_shared<std::atomic<bool>>(false);
  auto opened = b->opened->get_future();
  auto abandoned = b->abandoned;
  result.outcome = b->outcome.get_future().share();
  auto holder = std::make_shared<std::unique_ptr<Bridge>>(std::move(b));
  Impl* impl = impl_.get();
  if (!impl_->post([impl, holder] { impl->start_bridge(std::move(*holder)); }))
    return std::unexpected(SshError::protocol("соединение закрыто"));
  if (opened.wait_until(deadline) != std::future_status::ready) {
    abandoned->store(true);
    return std::unexpected(SshError::timeout());
  }
  auto r = opened.get();
  if (!r) return std::unexpected(r.error());
  result.stream = std::move(mine);
  return result;
}

std::expected<std::uint64_t, SshError> SessionDriver::add_forward(UniqueFd listener, std::string host,
                                                                  std::uint16_t port) {
  auto done = std::make_shared<std::promise<std::uint64_t>>();
  auto future = done->get_future();
  auto fd = std::make_shared<UniqueFd>(std::move(listener));
  Impl* impl = impl_.get();
  bool posted = impl_->post([impl, done, fd, host = std::move(host), port]() mutable {
    std::uint64_t id = impl->next_listener++;
    impl->listeners.emplace(id, Listener{std::move(*fd), std::move(host), port, {}});
    done->set_value(id);
  });
  if (!posted) return std::unexpected(SshError::protocol("соединение закрыто"));
  // The owner answers every posted job, also when it stops.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
    return std::unexpected(SshError::protocol("соединение закрыто"));
  return future.get();
}

void SessionDriver::remove_forward(std::uint64_t id) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  Impl* impl = impl_.get();
  if (!impl_->post([impl, done, id] {
        impl->listeners.erase(id);
        done->set_value();
      }))
    return;
  future.wait_for(std::chrono::seconds(30));
}

void SessionDriver::disconnect() {
  Impl* impl = impl_.get();
  impl_->post([impl] {
    std::lock_guard lock(impl->mutex);
    impl->stopping = true;
  });
}

}  // namespace qv
