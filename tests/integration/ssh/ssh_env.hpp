#pragma once
// The SSH tests' helpers beside what sshd_env.sh tells them (support/sshd_env.hpp).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/command_setup.hpp"
#include "command/registry.hpp"
#include "json/strict_reader.hpp"
#include "json/writer.hpp"
#include "ssh/client.hpp"
#include "support/loopback.hpp"
#include "support/sshd_env.hpp"

namespace qv::test {

// A blocking TCP client of a forward on 127.0.0.1 (reads give up after 20 s);
// -1 when the connection is refused.
inline int dial(std::uint16_t port) {
  int fd = connect_loopback(port);
  if (fd < 0) return -1;
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends all of `s` on a socket; false when the peer is gone.
inline bool write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t w = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// Up to `n` bytes: fewer when the peer ends or a read times out first.
inline std::string read_n(int fd, std::size_t n) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

// Everything until the peer ends (or a read times out).
inline std::string read_to_end(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.append(buf, static_cast<std::size_t>(r));
  }
  return out;
}

inline Json target_json(const SshTarget& t) {
  Json j = Json::object();
  j["host"] = t.host;
  j["port"] = t.port;
  j["user"] = t.user;
  return j;
}

class NullHost final : public CommandHost {
 public:
  void send_on_channel(std::uint64_t, const std::string&, const Json&) override {}
  void emit(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
};

// The application's commands with the states its set-up builds, in this process.
struct App {
  CommandRegistry registry;
  std::shared_ptr<ManagedState> states = std::make_shared<ManagedState>();
  std::shared_ptr<NullHost> host = std::make_shared<NullHost>();
  App() {
    auto r = app::manage_command_states(*states);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    app::register_application_commands(registry);
  }
  Answer call(const std::string& command, Json args, const std::string& window = "main") {
    return registry.invoke(Call(command, window, std::move(args), states, host));
  }
};

inline std::string code_of(const Answer& a) {
  if (a || !a.error().is_object()) return "";
  return a.error()["code"].get<std::string>();
}
inline std::string message_of(const Answer& a) {
  if (a || !a.error().is_object()) return "";
  return a.error()["message"].get<std::string>();
}

inline std::shared_ptr<SshSession> login(const SshClientSettings& settings, const SshTarget& target,
                                         SshAuthChoice auth = {}) {
  auto opened = open_connection(settings, target, std::nullopt);
  EXPECT_TRUE(opened.has_value());
  if (!opened) return nullptr;
  auto key = take_presented_host_key(*opened->slot);
  if (std::holds_alternative<PasswordAuth>(auth) && std::get<PasswordAuth>(auth).password.empty())
    auth = PasswordAuth{SecretString(env("QV_SSH_PASSWORD"))};
  auto s = connect_and_authenticate(settings, target, key->fingerprint, std::move(auth));
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().debug());
  return s ? *s : nullptr;
}

}  // namespace qv::test
