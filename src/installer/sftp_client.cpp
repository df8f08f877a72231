/*
 * Implements an SFTP client over a non-blocking socket. start must be called first: it sets
 * non-blocking mode and agrees on version 3. Requests are appended to out_; flush_some does one
 * poll and moves bytes in both directions; next_reply loops on it until in_ holds a whole
 * length-prefixed packet. request expects the next reply to carry its id, while write_all keeps up
 * to kInFlight WRITE requests queued and matches replies by id in any order. Integers are
 * big-endian, and every request id comes from the shared next_id_ counter.
 */
#include "installer/sftp_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace qv {
namespace {

// Packet type numbers of SFTP version 3.
enum : std::uint8_t {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kWrite = 6,
  kRealpath = 16,
  kStatus = 101,
  kHandle = 102,
  kName = 104,
};
// The WRITE, CREAT and TRUNC open flags.
constexpr std::uint32_t kOpenWriteCreatTrunc = 0x02 | 0x08 | 0x10;
// next_reply treats a reply length outside 5 bytes to 1 MiB as a broken stream, so a bad length
// never makes it buffer without limit.
constexpr std::size_t kMaxReply = 1 << 20;

// Big-endian: 0x01020304 appends the bytes 01 02 03 04.
void put_u32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xff));
}
void put_u64(std::string& s, std::uint64_t v) {
  put_u32(s, static_cast<std::uint32_t>(v >> 32));
  put_u32(s, static_cast<std::uint32_t>(v));
}
// An SFTP string is a 4-byte length followed by the bytes, with no terminator.
void put_string(std::string& s, std::string_view v) {
  put_u32(s, static_cast<std::uint32_t>(v.size()));
  s.append(v);
}

// Reads the fields of a reply in order; any read past the end marks it broken.
struct Reader {
  std::string_view rest;
  // Once set, broken stays set and later reads give 0 or empty, so callers check it once after all
  // reads.
  bool broken = false;
  std::uint32_t u32() {
    if (rest.size() < 4) {
      broken = true;
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(rest[i]);
    rest.remove_prefix(4);
    return v;
  }
  std::string string() {
    std::uint32_t n = u32();
    // broken is checked first because a failed length read returns 0, which would otherwise look
    // like an empty string.
    if (broken || rest.size() < n) {
      broken = true;
      return {};
    }
    std::string v(rest.substr(0, n));
    rest.remove_prefix(n);
    return v;
  }
};

// Reads only the code and the message; anything after them is ignored.
std::string status_text(std::string_view body) {
  Reader r{body};
  std::uint32_t code = r.u32();
  std::string message = r.string();
  if (r.broken) return "malformed status reply";
  if (message.empty()) return fmt::format("server status {}", code);
  return fmt::format("{} (status {})", message, code);
}

// OK status, or the status's description, or a complaint about an unexpected reply.
std::expected<void, std::string> expect_ok(std::uint8_t type, std::string_view body) {
  if (type != kStatus) return std::unexpected(fmt::format("unexpected reply type {}", type));
  Reader r{body};
  // Code 0 means OK. An empty body sets broken and falls through to status_text, which reports it
  // as malformed.
  if (r.u32() == 0 && !r.broken) return {};
  return std::unexpected(status_text(body));
}

}  // namespace

// Non-blocking mode comes before any I/O because flush_some depends on poll with single reads and
// sends that may come back short.
std::expected<SftpClient, std::string> SftpClient::start(UniqueFd stream) {
  int flags = ::fcntl(stream.get(), F_GETFL);
  if (flags < 0 || ::fcntl(stream.get(), F_SETFL, flags | O_NONBLOCK) < 0)
    return std::unexpected(fmt::format("fcntl: {}", std::strerror(errno)));
  SftpClient c(std::move(stream));
  std::string init;
  // The INIT packet is length 5 (type byte plus 4-byte version), the type, then version 3. It
  // carries no id, unlike the packets built by request.
  put_u32(init, 5);
  init.push_back(static_cast<char>(kInit));
  put_u32(init, 3);
  if (auto r = c.send(init); !r) return std::unexpected(r.error());
  // VERSION carries no request id: its first field is the version.
  auto reply = c.next_reply();
  if (!reply) return std::unexpected(reply.error());
  if (reply->type != kVersion) return std::unexpected(fmt::format("unexpected reply type {} to INIT", reply->type));
  // next_reply reads the version where an id would be, so reply->id holds the server's version.
  if (reply->id != 3) return std::unexpected(fmt::format("server speaks version {}", reply->id));
  return c;
}

// Blocks until every queued byte, including any left from earlier, is handed to the socket. Input
// arriving meanwhile is not read, because flush_some(false) does not ask for POLLIN.
std::expected<void, std::string> SftpClient::send(const std::string& packet) {
  out_.append(packet);
  while (!out_.empty()) {
    if (auto r = flush_some(false); !r) return r;
  }
  return {};
}

std::expected<void, std::string> SftpClient::flush_some(bool wait_for_input) {
  // An empty out_ with wait_for_input false asks for no events, so only a hangup, an error or the
  // stall timeout ends the wait.
  pollfd p{fd_.get(), static_cast<short>((out_.empty() ? 0 : POLLOUT) | (wait_for_input ? POLLIN : 0)), 0};
  int n;
  do n = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kStall).count()));
  while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(fmt::format("poll: {}", std::strerror(errno)));
  // The limit applies to each poll with no activity, not to the whole request.
  if (n == 0) return std::unexpected("no answer from the server within 120 s");
  // On hangup or error while waiting for input, read is still tried, so end-of-file or the read
  // error is reported instead of polling again.
  if ((p.revents & POLLIN) || ((p.revents & (POLLHUP | POLLERR)) && wait_for_input)) {
    char buf[65536];
    ssize_t got = ::read(fd_.get(), buf, sizeof buf);
    if (got == 0) return std::unexpected("the server closed the channel");
    if (got < 0 && errno != EAGAIN && errno != EINTR)
      return std::unexpected(fmt::format("read: {}", std::strerror(errno)));
    if (got > 0) in_.append(buf, static_cast<std::size_t>(got));
  }
  // A hangup or error with data queued also lets send run, so EPIPE or ECONNRESET turn into a
  // clear message. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  if (!out_.empty() && (p.revents & (POLLOUT | POLLERR | POLLHUP))) {
    ssize_t put = ::send(fd_.get(), out_.data() + out_sent_, out_.size() - out_sent_, MSG_NOSIGNAL);
    if (put < 0 && errno != EAGAIN && errno != EINTR) {
      if (errno == EPIPE || errno == ECONNRESET) return std::unexpected("the server closed the channel");
      return std::unexpected(fmt::format("write: {}", std::strerror(errno)));
    }
    if (put > 0) out_sent_ += static_cast<std::size_t>(put);
    // Drop sent bytes in large steps: erasing the front after every send would move megabytes each time.
    if (out_sent_ == out_.size() || out_sent_ >= (1u << 20)) {
      out_.erase(0, out_sent_);
      out_sent_ = 0;
    }
  }
  return {};
}

// Each pass cuts a packet from the front of in_ if a whole one is there. Otherwise it runs
// flush_some(true), which also keeps sending queued requests. Example: a header giving length 9
// needs 13 bytes in in_; with 10 it waits for more.
std::expected<SftpClient::Reply, std::string> SftpClient::next_reply() {
  for (;;) {
    if (in_.size() >= 4) {
      Reader head{in_};
      std::uint32_t len = head.u32();
      // A length of at least 5 guarantees the type byte and 4-byte id read below exist.
      if (len < 5 || len > kMaxReply) return std::unexpected(fmt::format("malformed reply of {} bytes", len));
      if (in_.size() >= 4 + static_cast<std::size_t>(len)) {
        Reader r{std::string_view(in_).substr(4, len)};
        Reply reply;
        reply.type = static_cast<std::uint8_t>(r.rest[0]);
        r.rest.remove_prefix(1);
        reply.id = r.u32();
        reply.body = std::string(r.rest);
        in_.erase(0, 4 + static_cast<std::size_t>(len));
        return reply;
      }
    }
    if (auto r = flush_some(true); !r) return std::unexpected(r.error());
  }
}

// Queues the packet without flushing; next_reply sends it while it waits. A reply with any other
// id is an error, so request cannot overlap other outstanding requests.
std::expected<SftpClient::Reply, std::string> SftpClient::request(std::uint8_t type, const std::string& payload) {
  std::uint32_t id = next_id_++;
  std::string packet;
  // The length covers the type (1) and id (4) plus the payload.
  put_u32(packet, static_cast<std::uint32_t>(5 + payload.size()));
  packet.push_back(static_cast<char>(type));
  put_u32(packet, id);
  packet.append(payload);
  out_.append(packet);
  auto reply = next_reply();
  if (!reply) return reply;
  if (reply->id != id) return std::unexpected(fmt::format("reply to request {} while waiting for {}", reply->id, id));
  return reply;
}

std::expected<std::string, std::string> SftpClient::realpath(const std::string& path) {
  std::string payload;
  put_string(payload, path);
  auto reply = request(kRealpath, payload);
  if (!reply) return std::unexpected(reply.error());
  // A STATUS instead of NAME means the server refused the path.
  if (reply->type == kStatus) return std::unexpected(status_text(reply->body));
  if (reply->type != kName) return std::unexpected(fmt::format("unexpected reply type {}", reply->type));
  Reader r{reply->body};
  // Only the first name is read; its attributes and any further names are ignored.
  std::uint32_t count = r.u32();
  std::string name = r.string();
  if (r.broken) return std::unexpected("malformed name reply");
  if (count == 0) return std::unexpected("the server resolved the path to no name");
  return name;
}

std::expected<std::string, std::string> SftpClient::open_truncate(const std::string& path) {
  std::string payload;
  put_string(payload, path);
  put_u32(payload, kOpenWriteCreatTrunc);
  // An attribute flag word of 0 sends no attributes, leaving the new file's permissions to the
  // server.
  put_u32(payload, 0);  // no attributes
  auto reply = request(kOpen, payload);
  if (!reply) return std::unexpected(reply.error());
  if (reply->type == kStatus) return std::unexpected(status_text(reply->body));
  if (reply->type != kHandle) return std::unexpected(fmt::format("unexpected reply type {}", reply->type));
  Reader r{reply->body};
  std::string handle = r.string();
  if (r.broken) return std::unexpected("malformed handle reply");
  return handle;
}

std::expected<void, std::string> SftpClient::close(const std::string& handle) {
  std::string payload;
  put_string(payload, handle);
  auto reply = request(kClose, payload);
  if (!reply) return std::unexpected(reply.error());
  return expect_ok(reply->type, reply->body);
}

// Refills the window up to kInFlight outstanding chunks, then waits for one reply. done marks
// chunks whose replies may come out of order, and prefix moves over the run of accepted chunks
// from the start, so acked only sees a contiguous length. Example: chunks 0, 1 and 2, with replies
// for 1 then 0: prefix stays 0, then becomes 2, and acked gets 2*kChunk. Empty data skips the
// loop, succeeds and never calls acked.
std::expected<void, std::string> SftpClient::write_all(const std::string& handle, std::span<const std::uint8_t> data,
                                                       const std::function<void(std::size_t)>& acked) {
  const std::size_t chunks = (data.size() + kChunk - 1) / kChunk;
  std::vector<bool> done(chunks, false);
  std::map<std::uint32_t, std::size_t> in_flight;  // request id → chunk
  std::size_t next = 0, prefix = 0;                // chunks queued; chunks accepted in a row
  while (prefix < chunks) {
    while (in_flight.size() < kInFlight && next < chunks) {
      std::size_t offset = next * kChunk, len = std::min(kChunk, data.size() - offset);
      std::uint32_t id = next_id_++;
      std::string head;
      // WRITE length: type 1, id 4, handle string (4 plus its size), offset 8, data length 4, then
      // the data.
      put_u32(head, static_cast<std::uint32_t>(1 + 4 + 4 + handle.size() + 8 + 4 + len));
      head.push_back(static_cast<char>(kWrite));
      put_u32(head, id);
      put_string(head, handle);
      put_u64(head, offset);
      put_u32(head, static_cast<std::uint32_t>(len));
      // Header and data are appended separately, so the chunk is copied only once, into out_.
      out_.append(head);
      out_.append(reinterpret_cast<const char*>(data.data() + offset), len);
      in_flight.emplace(id, next++);
    }
    auto reply = next_reply();
    if (!reply) return std::unexpected(reply.error());
    auto it = in_flight.find(reply->id);
    // A reply id not in flight, including one left from an earlier request, fails the whole write.
    if (it == in_flight.end()) return std::unexpected(fmt::format("reply to unknown request {}", reply->id));
    // The first non-OK status ends the write; writes still in flight stay unanswered in the
    // stream.
    if (auto ok = expect_ok(reply->type, reply->body); !ok) return ok;
    done[it->second] = true;
    in_flight.erase(it);
    std::size_t before = prefix;
    while (prefix < chunks && done[prefix]) ++prefix;
    // Only the last chunk can be short, so min caps the reported length at data.size().
    if (prefix != before && acked) acked(std::min(prefix * kChunk, data.size()));
  }
  return {};
}

}  // namespace qv
