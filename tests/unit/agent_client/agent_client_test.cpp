// The agent client against a local peer that answers whatever a case needs:
// what goes out on the wire, how each kind of answer is read, and that the
// connection is gone when the exchange ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "agent_client/agent_client.hpp"
#include "commands/command_errors.hpp"
#include "support/loopback.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

// Accepts one connection, reads the request (head plus Content-Length bytes),
// sends `answer` (none: stays silent) and closes; then reports what it read and
// whether the client closed its side before the peer gave up waiting.
class OnePeer {
 public:
  // Binding to port 0 lets the kernel pick a free port, read back with getsockname; serve starts
  // at once, so a client may connect as soon as the constructor returns.
  explicit OnePeer(std::optional<std::string> answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    done_ = std::async(std::launch::async, [this] { return serve(); });
  }
  // Only the listener is closed here; the std::async future's destructor then waits for serve to
  // return, so a peer whose seen() is never called still blocks until its exchange ends.
  ~OnePeer() { ::close(listener_); }

  std::uint16_t port() const { return port_; }

  struct Seen {
    std::string request;
    bool client_closed = false;
  };
  // Callable once per peer, since future::get leaves the future empty.
  Seen seen() { return done_.get(); }

 private:
  Seen serve() {
    Seen s;
    pollfd p{listener_, POLLIN, 0};
    // With no client within 10 s the result is an empty request and client_closed false.
    if (::poll(&p, 1, 10'000) <= 0) return s;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return s;
    // Total length of the request, or npos until the blank line ending the head has arrived.
    // Example: the blank line starting at offset 36 with "Content-Length: 5" in the head gives 36
    // + 4 + 5 = 45. Only a Content-Length found before the blank line counts.
    auto want = [&] {
      auto end = s.request.find("\r\n\r\n");
      if (end == std::string::npos) return std::string::npos;
      std::size_t length = 0;
      if (auto at = s.request.find("Content-Length: "); at != std::string::npos && at < end)
        length = std::stoul(s.request.substr(at + 16));
      return end + 4 + length;
    };
    char buf[65536];
    // Reads until the request is complete or the client closes or fails.
    while (want() == std::string::npos || s.request.size() < want()) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      s.request.append(buf, static_cast<std::size_t>(n));
    }
    // Without an answer nothing is sent and the write side stays open, which is the silent peer
    // the timeout test needs.
    if (answer_) {
      for (std::size_t sent = 0; sent < answer_->size();) {
        ssize_t n = ::send(fd, answer_->data() + sent, answer_->size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(fd, SHUT_WR);
    }
    // The client's end of the connection: it must close it once it has its answer.
    pollfd c{fd, POLLIN, 0};
    // Any further data is only drained; a 10 s wait with no end of stream or reset leaves
    // client_closed false and fails the case.
    while (::poll(&c, 1, 10'000) > 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) {
        s.client_closed = true;
        break;
      }
      if (n < 0) break;
    }
    ::close(fd);
    return s;
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::optional<std::string> answer_;
  std::future<Seen> done_;
};

// Port and token are copied into the head as given, even a token with a space, and the largest
// 64-bit length is printed in full.
TEST(AgentRequestHeads, ExactBytes) {
  EXPECT_EQ(health_request(40123, "tok").view(),
            "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1:40123\r\nAuthorization: Bearer tok\r\nConnection: "
            "close\r\n\r\n");
  EXPECT_EQ(entry_code_request(7, "a b").view(),
            "POST /api/v1/entry-code HTTP/1.1\r\nHost: 127.0.0.1:7\r\nAuthorization: Bearer a b\r\nContent-Length: "
            "0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(agent_update_request(65535, "t", "ab12", 18446744073709551615ull).view(),
            "POST /api/v1/agent/update HTTP/1.1\r\nHost: 127.0.0.1:65535\r\nAuthorization: Bearer t\r\n"
            "X-Quorvel-Sha256: ab12\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            "18446744073709551615\r\nConnection: close\r\n\r\n");
}

// The peer records head and body as one stream, so the body must follow the head directly.
TEST(AgentRequest, SendsHeadAndBodyAndReadsTheAnswer) {
  OnePeer peer(std::string("HTTP/1.1 202 Accepted\r\nContent-Length: 2\r\n\r\n{}"));
  const std::string head(agent_update_request(peer.port(), "tok", "00", 5).view());
  auto reply = agent_request(peer.port(), head, "hello");
  ASSERT_TRUE(reply.has_value()) << reply.error().debug();
  EXPECT_EQ(reply->status, 202);
  EXPECT_EQ(reply->body.view(), "{}");
  auto seen = peer.seen();
  EXPECT_EQ(seen.request, head + "hello");
  EXPECT_TRUE(seen.client_closed);
}

// Answers as a peer may send them, and what the exchange makes of each.
TEST(AgentRequest, ReadsEveryShapeOfAnswer) {
  struct Case {
    const char* name;
    std::string answer;
    std::optional<std::uint16_t> status;  // none: fails with `error`
    std::string body;
    std::string error;
  };
  // Concatenation keeps "c" out of the \xfe hex escape, which would otherwise swallow it; the
  // Unicode space and body cases below are split for the same reason.
  const std::string invalid = std::string("HTTP/1.1 200 OK\r\n\r\nab\xff\xfe") + "c";
  // Per these cases, the head ends only at CRLF CRLF while the status line may end at a bare LF;
  // the status accepts "+" and leading zeros but not "-", words or values above 65535; invalid
  // UTF-8 in the body becomes U+FFFD.
  const Case cases[] = {
      {"header and body", "HTTP/1.1 200 OK\r\nX: y\r\n\r\n{}", 200, "{}", ""},
      {"empty body", "HTTP/1.1 401 Unauthorized\r\n\r\n", 401, "", ""},
      {"only a status line", "HTTP/1.1 200 OK\r\n", std::nullopt, "", "агент ответил не по HTTP"},
      {"nothing at all", "", std::nullopt, "", "агент ответил не по HTTP"},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n", std::nullopt, "", "агент ответил не по HTTP"},
      {"bare LF lines only", "HTTP/1.1 200 OK\nA: b\n\n{}", std::nullopt, "", "агент ответил не по HTTP"},
      {"bare LF after the status line", "HTTP/1.1 204 No\nA: b\r\n\r\nx", 204, "x", ""},
      {"word for a status", "HTTP/1.1 OK\r\n\r\n", std::nullopt, "", "в ответе агента нет кода состояния"},
      {"status above 65535", "HTTP/1.1 70000 Big\r\n\r\n", std::nullopt, "", "в ответе агента нет кода состояния"},
      {"no second piece", "HTTP/1.1\r\n\r\n", std::nullopt, "", "в ответе агента нет кода состояния"},
      {"signed status", "HTTP/1.1 +200 OK\r\n\r\nok", 200, "ok", ""},
      {"minus sign", "HTTP/1.1 -200 OK\r\n\r\n", std::nullopt, "", "в ответе агента нет кода состояния"},
      {"leading zeros", "HTTP/1.1 00404\r\n\r\n", 404, "", ""},
      {"Unicode space between pieces",
       "HTTP/1.1\xc2\xa0"
       "500\r\n\r\n",
       500, "", ""},
      {"invalid UTF-8 in the body", invalid, 200,
       "ab\xEF\xBF\xBD\xEF\xBF\xBD"
       "c",
       ""},
      {"second empty line stays in the body", "HTTP/1.1 200 OK\r\n\r\na\r\n\r\nb", 200, "a\r\n\r\nb", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OnePeer peer(c.answer);
    // Every case sends the same health head with no body, and client_closed must hold on failures
    // as well as successes.
    auto reply = agent_request(peer.port(), health_request(peer.port(), "t").view(), "");
    if (c.status) {
      ASSERT_TRUE(reply.has_value()) << reply.error().debug();
      EXPECT_EQ(reply->status, *c.status);
      EXPECT_EQ(reply->body.view(), c.body);
    } else {
      ASSERT_FALSE(reply.has_value());
      EXPECT_EQ(reply.error(), SshError::protocol(c.error));
    }
    EXPECT_TRUE(peer.seen().client_closed);
  }
}

TEST(AgentRequest, LongAnswerIsCutWithoutError) {
  // The head "HTTP/1.1 200 OK\r\n\r\n" is 19 bytes, so the whole answer is 100000 bytes.
  std::string answer = "HTTP/1.1 200 OK\r\n\r\n" + std::string(100'000 - 19, 'x');
  OnePeer peer(answer);
  auto reply = agent_request(peer.port(), "GET / HTTP/1.1\r\n\r\n", "");
  ASSERT_TRUE(reply.has_value()) << reply.error().debug();
  EXPECT_EQ(reply->status, 200);
  // Head plus body may be cut anywhere from 65536 to 73727 bytes, and the cut still counts as
  // success.
  EXPECT_LE(reply->body.size() + 19, 73'727u);
  EXPECT_GT(reply->body.size() + 19, 65'535u);
  EXPECT_TRUE(peer.seen().client_closed);
}

TEST(AgentRequest, SilentPeerTimesOutAndTheConnectionIsDropped) {
  // The first limit ends an exchange without a body, the second one with a body.
  AgentDeadlines short_limits{300ms, 600ms};
  for (bool with_body : {false, true}) {
    SCOPED_TRACE(with_body ? "with a body" : "without a body");
    OnePeer silent(std::nullopt);
    auto start = std::chrono::steady_clock::now();
    auto reply =
        agent_request(silent.port(), "GET / HTTP/1.1\r\nContent-Length: 1\r\n\r\n", with_body ? "x" : "", short_limits);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), SshError::timeout());
    EXPECT_GE(took, with_body ? 600ms : 300ms);
    // Each kind of exchange has its own limit.
    EXPECT_LT(took, with_body ? 5s : 600ms);
    EXPECT_TRUE(silent.seen().client_closed);
  }
}

TEST(AgentRequest, NothingListening) {
  // connect is refused there, and the detail carries the system's text for that error.
  auto reply = agent_request(qv::test::unused_loopback_port(), "GET / HTTP/1.1\r\n\r\n", "");
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, SshError::Kind::Unreachable);
  EXPECT_EQ(reply.error().detail, "Connection refused");
}

// Only the exact text "version":" with no space counts; the value runs to the next quote or to the
// end of the body, the first match wins and an empty value counts as none.
TEST(AgentVersion, OnlyTheExactMarkerCounts) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"status":"ok","version":"0.4.3"})", "0.4.3"},
      {R"({"version": "0.4.3"})", std::nullopt},
      {R"({"status":"ok","version":")", std::nullopt},
      {R"({"version":""})", std::nullopt},
      {R"({"version":"1.2)", "1.2"},
      {R"({"version":"1"version":"2"})", "1"},
      {R"({"a":"b"})", std::nullopt},
      {R"({"version":"1.0","x":{"version":"2.0"}})", "1.0"},
  };
  for (const auto& [body, version] : cases) EXPECT_EQ(parse_agent_version(body), version) << body;
  // A missing version becomes a server-update error with its own code and text.
  EXPECT_EQ(agent_version_error(std::string("1.0")).value(), "1.0");
  auto missing = agent_version_error(std::nullopt);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(to_command_error(missing.error()),
            (CommandError{"SERVER_UPDATE_FAILED", "не удалось обновить агента: не удалось проверить версию агента"}));
}

TEST(EntryCodeAnswer, StatusesAndShapes) {
  using K = ServerError::Kind;
  struct Case {
    std::uint16_t status;
    std::string body;
    std::expected<std::string, K> result;
  };
  // Only status 200 with a JSON object whose "code" is a string succeeds, with surrounding
  // whitespace allowed but not trailing text; 401 gives TokenRejected, 404 AgentTooOld, and any
  // other status, 201 included, AgentSilent whatever the body.
  const Case cases[] = {
      {200, R"({"code":"abc"})", "abc"},
      {200, " \n{\"code\":\"a&b#c\"}\r\n", "a&b#c"},
      {200, R"({"code":""})", ""},
      {200, R"({"code":123})", std::unexpected(K::AgentSilent)},
      {200, R"({"code":null})", std::unexpected(K::AgentSilent)},
      {200, R"(["code"])", std::unexpected(K::AgentSilent)},
      {200, R"({"other":"x"})", std::unexpected(K::AgentSilent)},
      {200, R"({"code":"a"} x)", std::unexpected(K::AgentSilent)},
      {200, "", std::unexpected(K::AgentSilent)},
      {200, "<html>", std::unexpected(K::AgentSilent)},
      {401, R"({"code":"abc"})", std::unexpected(K::TokenRejected)},
      {404, "", std::unexpected(K::AgentTooOld)},
      {500, R"({"code":"abc"})", std::unexpected(K::AgentSilent)},
      {201, R"({"code":"abc"})", std::unexpected(K::AgentSilent)},
  };
  for (const auto& c : cases) {
    auto got = parse_entry_code_answer(c.status, c.body);
    if (c.result) {
      ASSERT_TRUE(got.has_value()) << c.body;
      EXPECT_EQ(*got, *c.result);
    } else {
      ASSERT_FALSE(got.has_value()) << c.status << " " << c.body;
      EXPECT_EQ(got.error().kind, c.result.error()) << c.status << " " << c.body;
    }
  }
}

TEST(ServerErrors, CodesAndMessages) {
  // Each kind has a fixed code and text, and a detail argument is appended after a colon;
  // recovery's argument goes into the text under the code RECOVERY_FAILED.
  const std::pair<ServerError, CommandError> cases[] = {
      {ServerError::not_found(), {"SERVER_NOT_FOUND", "сервер не найден в списке"}},
      {ServerError::token_missing(),
       {"SERVER_TOKEN_MISSING",
        "для этого сервера нет токена доступа: подключитесь заново и введите код восстановления"}},
      {ServerError::window_failed("x"), {"SERVER_WINDOW_FAILED", "не удалось открыть окно сервера: x"}},
      {ServerError::recovery("SERVER_PASSWORD_WRONG"),
       {"RECOVERY_FAILED", "пароль сервера не подошёл: SERVER_PASSWORD_WRONG"}},
      {ServerError::agent_silent(), {"SERVER_AGENT_SILENT", "агент на сервере не отвечает"}},
      {ServerError::token_rejected(), {"SERVER_TOKEN_REJECTED", "агент не принял ключ этого устройства"}},
      {ServerError::agent_too_old(),
       {"SERVER_AGENT_TOO_OLD", "агент на сервере слишком старый: обновите его и откройте сервер заново"}},
      {ServerError::forget_failed("Is a directory"),
       {"SERVER_FORGET_FAILED", "не удалось забыть открытый сервер: Is a directory"}},
  };
  for (const auto& [error, command] : cases) EXPECT_EQ(to_command_error(error), command);
}

}  // namespace
}  // namespace qv
