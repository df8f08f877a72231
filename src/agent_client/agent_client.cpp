/*
 * Talks HTTP to the agent over a loopback TCP connection. The head templates put the bearer token
 * in the head. agent_request sends the head and then any body on a non-blocking socket, and reads
 * to the end of the stream under one deadline shared by connect, send and receive.
 * parse_agent_answer then splits the answer into its status and body. parse_agent_version and
 * parse_entry_code_answer read that body afterwards. Heads and answers are kept in SecretString,
 * and the raw read buffer is zeroed, so token bytes do not linger.
 */
#include "agent_client/agent_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "json/strict_reader.hpp"
#include "json/wipe.hpp"
#include "ssh/client.hpp"

namespace qv {

namespace {

using Clock = std::chrono::steady_clock;

// Size of each recv chunk, and also the number of bytes the buffer guard zeroes.
constexpr std::size_t kReadBuffer = 8192;
// Checked before each append, so at most 65535 + 8192 = 73727 bytes are kept; past that, reading
// stops and the kept bytes are parsed without an error.
constexpr std::size_t kHeldLimit = 65535;
// Matched byte for byte, so a body written as "version": "x" (space after the colon) yields no
// version.
constexpr std::string_view kVersionMarker = "\"version\":\"";

SecretString head_from(std::string text) { return SecretString::adopt(text); }

std::string os_text(int err) { return std::strerror(err); }

// Waits for `events` on the socket until the deadline; false when it passed.
std::expected<bool, int> wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounding up keeps left above zero until the deadline has truly passed; for example, 0.3 ms
    // left gives a 1 ms poll instead of returning false early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    // The 60 s cap keeps the int cast in range for any deadline; a poll that times out short of
    // the deadline loops and waits again.
    int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    // n == 0 means this poll round timed out; the loop recomputes left and returns false once the
    // deadline is reached.
    if (n > 0) return true;
  }
}

std::expected<void, SshError> send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a peer that has closed show up as an EPIPE error rather than a SIGPIPE
    // that would end the process.
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Only EAGAIN/EWOULDBLOCK, or a zero-byte send, lead to waiting for POLLOUT; any other errno
    // ends the exchange as a protocol error.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(SshError::protocol(os_text(errno)));
    auto ready = wait_for(fd, POLLOUT, deadline);
    if (!ready) return std::unexpected(SshError::protocol(os_text(ready.error())));
    if (!*ready) return std::unexpected(SshError::timeout());
  }
  return {};
}

// The status line's second piece: an optional "+" and decimal digits, at most 65535.
std::optional<std::uint16_t> status_code(std::string_view piece) {
  // Examples: "+200" gives 200, "+" alone is empty and refused, "-1" is refused at '-'.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the uint32 never overflows; "70000" is refused at its fifth
    // digit, and "65535" is accepted.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

// The token goes into the Authorization header as plain text, which is why the head is returned as
// a secret.
SecretString health_request(std::uint16_t local_port, std::string_view token) {
  return head_from(fmt::format(
      "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nConnection: close\r\n\r\n",
      local_port, token));
}

SecretString entry_code_request(std::uint16_t local_port, std::string_view token) {
  return head_from(fmt::format(
      "POST /api/v1/entry-code HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nContent-Length: "
      "0\r\nConnection: close\r\n\r\n",
      local_port, token));
}

// body_length is written as Content-Length unchecked; it must equal the size of the body later
// passed to agent_request.
SecretString agent_update_request(std::uint16_t local_port, std::string_view token, std::string_view sha256_hex,
                                  std::uint64_t body_length) {
  return head_from(fmt::format(
      "POST /api/v1/agent/update HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\nX-Quorvel-Sha256: "
      "{}\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
      local_port, token, sha256_hex, body_length));
}

std::expected<AgentReply, SshError> agent_request(std::uint16_t local_port, std::string_view head,
                                                  std::string_view body, const AgentDeadlines& deadlines) {
  // One deadline covers the whole exchange; by default it is 60 s with no body and 600 s when a
  // body (an agent upload) is sent.
  const auto deadline = Clock::now() + (body.empty() ? deadlines.without_body : deadlines.with_body);

  // Non-blocking, so connect, send and recv return EINPROGRESS or EAGAIN, and every wait goes
  // through poll with the deadline.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return std::unexpected(SshError::unreachable(os_text(errno)));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(local_port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(SshError::unreachable(os_text(errno)));
    auto ready = wait_for(fd.get(), POLLOUT, deadline);
    if (!ready) return std::unexpected(SshError::unreachable(os_text(ready.error())));
    if (!*ready) return std::unexpected(SshError::timeout());
    int err = 0;
    socklen_t len = sizeof err;
    // SO_ERROR gives the outcome of the non-blocking connect (ECONNREFUSED when nothing listens on
    // the port); if getsockopt itself fails, its errno is reported instead.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return std::unexpected(SshError::unreachable(os_text(err)));
  }

  if (auto sent = send_all(fd.get(), head, deadline); !sent) return std::unexpected(sent.error());
  // The body is sent only when non-empty, matching the choice of deadline above.
  if (!body.empty())
    if (auto sent = send_all(fd.get(), body, deadline); !sent) return std::unexpected(sent.error());

  // The answer may carry a token: every buffer it passes through is wiped.
  SecretString held;
  char buffer[kReadBuffer];
  // The guard's destructor zeroes the stack buffer on every return path, including the error and
  // timeout returns inside the loop.
  struct Wipe {
    char* p;
    ~Wipe() { sodium_memzero(p, kReadBuffer); }
  } wipe_buffer{buffer};
  for (;;) {
    ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    // End of stream marks the end of the answer; every head asks for Connection: close.
    if (n == 0) break;
    if (n > 0) {
      if (held.size() > kHeldLimit) break;
      held.append(std::string_view(buffer, static_cast<std::size_t>(n)));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(SshError::protocol(os_text(errno)));
    auto ready = wait_for(fd.get(), POLLIN, deadline);
    if (!ready) return std::unexpected(SshError::protocol(os_text(ready.error())));
    if (!*ready) return std::unexpected(SshError::timeout());
  }
  // Closes the socket before parsing, so the connection is held only while bytes move.
  fd.reset();

  return parse_agent_answer(held.view());
}

std::expected<AgentReply, SshError> parse_agent_answer(std::string_view raw) {
  // Invalid sequences become U+FFFD, so everything below works on valid UTF-8; the decoded copy is
  // then adopted into a secret.
  std::string decoded = lossy_utf8(raw);
  const SecretString text = SecretString::adopt(decoded);
  const std::string_view all = text.view();
  // The head must end in CRLF CRLF; an answer using bare LF line ends is refused as not HTTP.
  const auto end = all.find("\r\n\r\n");
  if (end == std::string_view::npos) return std::unexpected(SshError::protocol("агент ответил не по HTTP"));
  const std::string_view head_text = all.substr(0, end);
  std::string_view status_line = head_text.substr(0, head_text.find('\n'));
  // The CR is stripped only when a line break followed it; a status line that is the whole head
  // already had its CRLF cut at end.
  if (status_line.size() < head_text.size() && status_line.ends_with('\r')) status_line.remove_suffix(1);
  const auto pieces = unicode_words(status_line);
  // For "HTTP/1.1 404 Not Found" the second word is "404", giving 404; the version word and reason
  // phrase are not checked.
  std::optional<std::uint16_t> status = pieces.size() >= 2 ? status_code(pieces[1]) : std::nullopt;
  if (!status) return std::unexpected(SshError::protocol("в ответе агента нет кода состояния"));
  // The body is everything after the four-byte separator, copied into a new secret.
  return AgentReply{*status, SecretString(all.substr(end + 4))};
}

std::optional<std::string> parse_agent_version(std::string_view body) {
  auto at = body.find(kVersionMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = body.substr(at + kVersionMarker.size());
  // For {"version":"1.2.3","x":1} this leaves 1.2.3","x":1} and the next cut gives 1.2.3; escapes
  // are not decoded, so a backslash before a quote stays in the result.
  rest = rest.substr(0, rest.find(kVersionMarker));
  rest = rest.substr(0, rest.find('"'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::expected<std::string, ServerError> agent_version_error(std::optional<std::string> version) {
  // A missing or empty version becomes UpdateFailed with a fixed reason.
  if (!version) return std::unexpected(ServerError::update_failed("не удалось проверить версию агента"));
  return std::move(*version);
}

std::expected<std::string, ServerError> parse_entry_code_answer(std::uint16_t status, std::string_view body) {
  // Status is checked before the body is read: 401 maps to TokenRejected, 404 to AgentTooOld, and
  // any other non-200 to AgentSilent.
  if (status == 401) return std::unexpected(ServerError::token_rejected());
  if (status == 404) return std::unexpected(ServerError::agent_too_old());
  if (status != 200) return std::unexpected(ServerError::agent_silent());
  json::ReadOptions options;
  options.duplicates = json::Duplicates::LastWins;
  options.scrub = true;
  auto parsed = json::parse_strict(body, options);
  if (!parsed) return std::unexpected(ServerError::agent_silent());
  // Starts as AgentSilent and changes only for an object with a string "code"; {"code":5} or an
  // array stays silent, while "" is accepted as a code.
  std::expected<std::string, ServerError> out = std::unexpected(ServerError::agent_silent());
  if (parsed->is_object()) {
    auto code = parsed->find("code");
    if (code != parsed->end() && code->is_string()) out = code->get<std::string>();
  }
  // Wipes the strings inside the parsed tree before it is destroyed; the code returned is a
  // separate copy.
  json::wipe_strings(*parsed);
  return out;
}

}  // namespace qv
