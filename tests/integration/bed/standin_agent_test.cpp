// The stand-in agent on the simulated server, reached over a real SSH forward:
// it must be as strict as the agent the program relies on.
#include <gtest/gtest.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "integration/bed/bed.hpp"
#include "json/strict_reader.hpp"
#include "json/writer.hpp"
#include "ssh/client.hpp"
#include "ssh/tunnel.hpp"
#include "support/loopback.hpp"

namespace qv::test {
namespace {

using namespace std::chrono_literals;

// Hashes with libsodium's SHA-256 and spells each byte as two lowercase hex digits, high nibble
// first, so 32 bytes give 64 characters; for example, byte 0xa5 becomes "a5". It needs
// sodium_init, which SetUpTestSuite calls first.
std::string sha256_hex(std::string_view bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : d) out += {hex[b >> 4], hex[b & 15]};
  return out;
}

// status stays 0 when no status line arrived (12 bytes or fewer), as in the silent-agent case.
struct Reply {
  int status = 0;
  std::string head;
  std::string body;
  bool closed = false;  // the agent closed the connection after its answer
};

// One request through the forward; reads until the agent closes or `wait` passes.
// The request never asks for the connection to be closed.
Reply exchange(std::uint16_t port, const std::string& request, std::chrono::milliseconds wait = 15s) {
  Reply r;
  // Each exchange uses a new connection through the forward.
  int fd = connect_loopback(port);
  EXPECT_GE(fd, 0);
  // Sends until every byte is out; MSG_NOSIGNAL stops a closed peer from raising SIGPIPE, and on
  // an error the loop stops sending and goes on to read.
  for (std::size_t done = 0; done < request.size();) {
    ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::string all;
  auto deadline = std::chrono::steady_clock::now() + wait;
  // Polls in 200 ms slices so the deadline is checked even when nothing arrives.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[65536];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      // closed is true only on an orderly shutdown (recv returns 0); a recv error or the deadline
      // leaves it false.
      r.closed = n == 0;
      break;
    }
    all.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // head is everything before the blank line; without one, head holds all bytes received and body
  // stays empty.
  auto end = all.find("\r\n\r\n");
  r.head = all.substr(0, end);
  if (end != std::string::npos) r.body = all.substr(end + 4);
  // In "HTTP/1.1 200 OK" the three characters from index 9 hold the status code, which needs more
  // than 12 bytes.
  if (all.size() > 12) r.status = std::atoi(all.substr(9, 3).c_str());
  return r;
}

std::string request(const std::string& method, const std::string& path, const std::string& token = "",
                    const std::string& body = "", const std::string& extra = "") {
  // Host is always sent; Authorization only for a non-empty token; `extra` is inserted as given,
  // so each header in it must end in CRLF.
  std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!token.empty()) r += "Authorization: Bearer " + token + "\r\n";
  r += extra;
  // POST always carries Content-Length, even 0 for an empty body; other methods never do.
  if (method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// A body that fails strict parsing is reported and gives a default Json, so the caller's
// comparison fails.
Json body_json(const Reply& r) {
  auto j = json::parse_strict(r.body);
  EXPECT_TRUE(j.has_value()) << r.body;
  return j ? *j : Json();
}

class StandinAgent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // libsodium must be ready before sha256_hex is used.
    ASSERT_EQ(sodium_init() >= 0, true);
    // Token and password come from the process id, so they differ from run to run; the password is
    // "server-" followed by 20 hex characters.
    token_ = "tok-" + sha256_hex(std::to_string(::getpid()) + "-first");
    password_ = "server-" + sha256_hex(std::to_string(::getpid()) + "-password").substr(0, 20);
    // The agent is started with this token and password before the tunnel to it is opened.
    Bed::start_standin_agent(token_, password_);

    auto s = Bed::root_session();
    ASSERT_TRUE(s);
    // Session and tunnel live on the heap for the whole suite; TearDownTestSuite deletes the
    // tunnel before the session it runs over.
    session_ = new std::shared_ptr<SshSession>(s);
    // Forwards a local port to port 7447 on the server, where the agent listens.
    auto t = open_tunnel(*session_, 7447);
    ASSERT_TRUE(t.has_value()) << t.error().debug();
    // release() hands the tunnel over to the raw pointer deleted at teardown; the health loop
    // below waits up to 100 tries, 100 ms apart.
    tunnel_ = t->release();
    // The agent is up once its health answers.
    for (int i = 0; i < 100 && exchange(port(), request("GET", "/api/v1/health")).status != 200; ++i)
      std::this_thread::sleep_for(100ms);
  }
  static void TearDownTestSuite() {
    delete tunnel_;
    delete session_;
  }
  // The agent.json knob is emptied around each test, so settings from one test do not shape the
  // next one's answers.
  void SetUp() override { Bed::knob("agent.json", "{}\n"); }
  void TearDown() override { Bed::knob("agent.json", "{}\n"); }

  // The local end of the forward, chosen when the tunnel opened.
  static std::uint16_t port() { return tunnel_->local_port(); }

  static inline std::string token_, password_;
  static inline std::shared_ptr<SshSession>* session_ = nullptr;
  static inline Tunnel* tunnel_ = nullptr;
};

// The bed's update site publishes the stand-in under a manifest the program accepts.
TEST_F(StandinAgent, PublishedOnTheTestUpdateSite) {
  // Runs the program's own agent_latest_version command against the test site and reads the first
  // line of its answer.
  std::string call = sh_quote(Bed::var("QV_CALL_TESTSITE")) + " agent_latest_version '{}'";
  // pclose is the deleter, so the pipe closes even when an assertion returns early.
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(call.c_str(), "r"), pclose);
  char line[4096] = {};
  ASSERT_NE(std::fgets(line, sizeof line, p.get()), nullptr);
  EXPECT_STREQ(line, "{\"ok\":true,\"value\":\"1.0.0\"}\n");
  auto manifest = json::parse_strict(slurp(Bed::var("QV_BED_SITE_ROOT") + "/updates/agent.json"));
  ASSERT_TRUE(manifest.has_value());
  std::string published = slurp(Bed::var("QV_BED_SITE_ROOT") + "/bin/quorvel-agent");
  EXPECT_NE(published.find("VERSION = \"1.0.0\""), std::string::npos);
  // Both architectures must point to the digest of the same published file.
  for (const char* target : {"x86_64", "aarch64"})
    EXPECT_EQ((*manifest)["binaries"][target]["sha256"], sha256_hex(published)) << target;
}

TEST_F(StandinAgent, HealthAndTokens) {
  // The installer's own probe: plain HTTP/1.0 and no token.
  auto plain = exchange(port(), "GET /api/v1/health HTTP/1.0\r\nHost: localhost\r\n\r\n");
  // Plain HTTP/1.0 with no token still gets a health answer, and the agent then closes the
  // connection.
  EXPECT_NE(plain.body.find(R"("status":"ok")"), std::string::npos) << plain.body;
  EXPECT_TRUE(plain.closed);

  auto with_token = exchange(port(), request("GET", "/api/v1/health", token_));
  EXPECT_EQ(with_token.status, 200);
  EXPECT_EQ(with_token.body, R"({"status":"ok","version":"0.0.0"})");
  EXPECT_NE(with_token.head.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(with_token.closed) << "the agent keeps the connection open after its answer";

  // A token with one character too many, a short wrong one, and one missing its first character
  // are all refused, on health and on entry-code alike.
  for (const auto& wrong : {token_ + "x", std::string("x"), token_.substr(1)}) {
    EXPECT_EQ(exchange(port(), request("GET", "/api/v1/health", wrong)).status, 401) << wrong;
    EXPECT_EQ(exchange(port(), request("POST", "/api/v1/entry-code", wrong)).status, 401) << wrong;
  }
  // Without any token, entry-code is refused, while health is answered, as shown above.
  EXPECT_EQ(exchange(port(), request("POST", "/api/v1/entry-code")).status, 401);

  // The request log keeps a digest of the token, never the token.
  std::string log = slurp(Bed::var("QV_BED_AGENT_REQUEST_LOG"));
  EXPECT_EQ(log.find(token_), std::string::npos);
  EXPECT_NE(log.find("Bearer sha256:" + sha256_hex(token_)), std::string::npos);
}

TEST_F(StandinAgent, EntryCodeOpensTheLoginPageOnce) {
  // An entry code is issued only with the token.
  auto answer = exchange(port(), request("POST", "/api/v1/entry-code", token_));
  ASSERT_EQ(answer.status, 200);
  std::string code = body_json(answer)["code"];
  // The code opens the login page; the extra style and brand parameters do not stop it.
  auto page = exchange(port(), request("GET", "/login?code=" + code + "&style=graphite&brand=toffee"));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("id=\"leave\""), std::string::npos);
  auto script = exchange(port(), request("GET", "/login.js"));
  EXPECT_NE(script.body.find("invoke('server_leave'"), std::string::npos);
  // The second use of the same code is refused, as is a code that was never issued.
  EXPECT_EQ(exchange(port(), request("GET", "/login?code=" + code)).status, 403);
  EXPECT_EQ(exchange(port(), request("GET", "/login?code=made-up")).status, 403);
}

TEST_F(StandinAgent, KnobsShapeTheAnswers) {
  // Knob changes apply to the next request, without a restart.
  Bed::knob("agent.json", R"({"noStatusText": true, "version": "7.7.7"})");
  auto quiet = exchange(port(), request("GET", "/api/v1/health", token_));
  // noStatusText drops the status member; the version comes from the knob.
  EXPECT_EQ(quiet.body, R"({"version":"7.7.7"})");
  Bed::knob("agent.json", R"({"endpoints": {"/api/v1/entry-code": {"status": 404, "body": "no such endpoint"}}})");
  auto missing = exchange(port(), request("POST", "/api/v1/entry-code", token_));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "no such endpoint");
  // With a very high healthyFromTry, health answers 503 on every try here.
  Bed::knob("agent.json", R"({"healthyFromTry": 1000000})");
  EXPECT_EQ(exchange(port(), request("GET", "/api/v1/health")).status, 503);
  // A silent agent accepts the connection but never answers: no status, no close, and the exchange
  // lasts its full 3 s.
  Bed::knob("agent.json", R"({"silent": true})");
  auto start = std::chrono::steady_clock::now();
  auto silent = exchange(port(), request("GET", "/api/v1/health"), 3s);
  EXPECT_EQ(silent.status, 0);
  EXPECT_FALSE(silent.closed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
}

TEST_F(StandinAgent, NeverStartsUntilTheKnobIsCleared) {
  Bed::knob("agent.json", R"({"neverStarts": true})");
  // The restart happens while neverStarts is set, so health must not answer 200 and the agent's
  // journal names the knob.
  ASSERT_EQ(Bed::exec("systemctl restart quorvel-agent"), 0);
  std::this_thread::sleep_for(1s);
  EXPECT_NE(exchange(port(), request("GET", "/api/v1/health")).status, 200);
  EXPECT_NE(slurp(std::filesystem::path(Bed::var("QV_BED_JOURNAL")) / "quorvel-agent.log").find("neverStarts"),
            std::string::npos);
  // Once the knob is cleared, the unit brings the agent back; the loop allows up to 100 tries of
  // 200 ms plus up to 2 s each.
  Bed::knob("agent.json", "{}\n");
  // The unit brings it back after its restart pause.
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    std::this_thread::sleep_for(200ms);
    status = exchange(port(), request("GET", "/api/v1/health"), 2s).status;
  }
  EXPECT_EQ(status, 200);
}

TEST_F(StandinAgent, RecoveryAcceptsOnlyThePasswordOfTheHash) {
  // Recovery needs no token; wrong passwords, including an empty one and one cut short, get 403
  // with SERVER_PASSWORD_WRONG.
  for (const auto& wrong : {password_ + "x", std::string(""), password_.substr(1)}) {
    auto refused = exchange(port(), request("POST", "/api/v1/recover", "", Json{{"password", wrong}}.dump()));
    EXPECT_EQ(refused.status, 403) << wrong;
    EXPECT_EQ(body_json(refused)["code"], "SERVER_PASSWORD_WRONG");
  }
  // A password that is not a string, or a body that is not JSON, gives 400 and not 403.
  EXPECT_EQ(exchange(port(), request("POST", "/api/v1/recover", "", R"({"password": 5})")).status, 400);
  EXPECT_EQ(exchange(port(), request("POST", "/api/v1/recover", "", "not json")).status, 400);

  auto granted = exchange(port(), request("POST", "/api/v1/recover", "", Json{{"password", password_}}.dump()));
  ASSERT_EQ(granted.status, 200) << granted.body;
  EXPECT_TRUE(granted.closed);
  // The recovered token replaces the old one at once: the old token gets 401 and the new one 200.
  std::string fresh = body_json(granted)["token"];
  EXPECT_EQ(exchange(port(), request("GET", "/api/v1/health", token_)).status, 401);
  EXPECT_EQ(exchange(port(), request("GET", "/api/v1/health", fresh)).status, 200);
  // The new token survives a restart of the agent: it is in agent.toml now.
  std::string toml = slurp(Bed::upper() / "etc/quorvel/agent.toml");
  EXPECT_NE(toml.find("token_sha256 = \"" + sha256_hex(fresh) + "\""), std::string::npos);
  // Later tests, above all the update test, must use the token the agent holds now; this makes the
  // order of the tests matter.
  token_ = fresh;
}

// Last: it replaces the binary.
TEST_F(StandinAgent, UpdateNeedsTheBodysDigest) {
  std::string body = slurp(Bed::var("QV_BED_STANDIN_AGENT"));
  // The version text is 17 characters long, so replacing 17 characters with "9.9.9" keeps the
  // body's length.
  auto at = body.find("VERSION = \"0.0.0\"");
  ASSERT_NE(at, std::string::npos);
  body.replace(at, 17, "VERSION = \"9.9.9\"");
  // A digest header for a different body, or no digest header, gives 400; the right digest with a
  // wrong token gives 401.
  std::string wrong = "X-Quorvel-Sha256: " + sha256_hex(body + "x") + "\r\n";
  EXPECT_EQ(exchange(port(), request("POST", "/api/v1/agent/update", token_, body, wrong)).status, 400);
  EXPECT_EQ(exchange(port(), request("POST", "/api/v1/agent/update", token_, body)).status, 400);
  std::string right = "X-Quorvel-Sha256: " + sha256_hex(body) + "\r\n";
  EXPECT_EQ(exchange(port(), request("POST", "/api/v1/agent/update", token_ + "x", body, right)).status, 401);
  auto accepted = exchange(port(), request("POST", "/api/v1/agent/update", token_, body, right));
  // 202 only accepts the update; the loop polls health until the restarted agent reports 9.9.9.
  EXPECT_EQ(accepted.status, 202);
  std::string version;
  for (int i = 0; i < 100 && version != "9.9.9"; ++i) {
    std::this_thread::sleep_for(200ms);
    auto h = exchange(port(), request("GET", "/api/v1/health", token_));
    if (h.status == 200) version = body_json(h)["version"];
  }
  EXPECT_EQ(version, "9.9.9");
  // The installed binary is byte for byte the body that was sent.
  EXPECT_EQ(slurp(Bed::upper() / "opt/quorvel/quorvel-agent"), body);
}

}  // namespace
}  // namespace qv::test
