/*
 * Implements two installer steps that check the agent after installation. HealthStep polls the
 * agent's health endpoint from the server itself. On success it clears the install marker
 * directory, and on failure it logs the last journal lines of the agent's service. DeviceKeyStep
 * appends this computer's public key to authorized_keys, reconnects with that key alone, and sends
 * one health request through a forwarded port to prove that key login and tunnelling both work.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "installer/remote_shell.hpp"
#include "installer/steps.hpp"
#include "ssh/tunnel.hpp"

namespace qv {
namespace {

constexpr std::string_view kHealthRequest = "GET /api/v1/health HTTP/1.0\r\nHost: localhost\r\n\r\n";
constexpr std::chrono::seconds kProbeLimit{20};

// Tries the health request up to 15 times, one second apart, each try bounded by a 2-second
// timeout over bash's /dev/tcp; the run ends by printing HEALTHY with status 0 or UNHEALTHY with
// status 1.
std::string health_loop_script() {
  return fmt::format(
      "for i in $(seq {}); do out=$(timeout 2 bash -c 'exec 3<>/dev/tcp/127.0.0.1/{} && printf "
      "\"GET /api/v1/health HTTP/1.0\\r\\nHost: localhost\\r\\n\\r\\n\" >&3 && cat <&3' 2>/dev/null); "
      "case \"$out\" in *'\"status\":\"ok\"'*) echo HEALTHY; exit 0;; esac; sleep 1; done; echo UNHEALTHY; exit 1",
      15, kAgentPort);
}

// Blocked means no usable answer came through the forward at all; Unhealthy means an answer came
// without the ok status.
enum class Probe { Healthy, Unhealthy, Blocked };

// One HTTP/1.0 health request through the forward, read to its end.
Probe probe_forward(std::uint16_t port) {
  // One deadline covers connect, send and receive together, so the probe takes at most 20 seconds;
  // left_ms never goes below 0, which makes poll return at once.
  const auto deadline = std::chrono::steady_clock::now() + kProbeLimit;
  auto left_ms = [&] {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, ms.count()));
  };
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return Probe::Blocked;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
    return Probe::Blocked;
  std::size_t sent = 0;
  std::string answer;
  for (;;) {
    // Polls for writing until the request is fully sent, then only for reading; a nonblocking
    // connect still in progress reports POLLOUT once it finishes.
    pollfd p{fd.get(), static_cast<short>(sent < kHealthRequest.size() ? POLLOUT : POLLIN), 0};
    int n = ::poll(&p, 1, left_ms());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Probe::Blocked;
    if (sent < kHealthRequest.size()) {
      ssize_t w = ::send(fd.get(), kHealthRequest.data() + sent, kHealthRequest.size() - sent, MSG_NOSIGNAL);
      if (w < 0 && errno != EAGAIN && errno != EINTR) return Probe::Blocked;
      if (w > 0) sent += static_cast<std::size_t>(w);
      continue;
    }
    char buf[4096];
    ssize_t r = ::recv(fd.get(), buf, sizeof buf, 0);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (r < 0) return Probe::Blocked;
    if (r == 0) break;
    // Reading goes on to the end, but appending stops once the answer reaches 1 MiB; a chunk is
    // still appended whole while the size is under that.
    if (answer.size() < (1u << 20)) answer.append(buf, static_cast<std::size_t>(r));
  }
  // An empty answer means the forward closed the connection: no channel reached the agent.
  if (answer.empty() || !is_valid_utf8(answer)) return Probe::Blocked;
  return answer.find("\"status\":\"ok\"") != std::string::npos ? Probe::Healthy : Probe::Unhealthy;
}

}  // namespace

std::expected<std::string, DeviceKeyError> install_device_key_script(const DeviceKey& key) {
  const std::string public_line = key.public_key_line();
  auto fields = unicode_words(public_line);
  // The public key line needs at least a type and a key field; fields[1], the key body, is what
  // grep looks for.
  if (fields.size() < 2) return std::unexpected(DeviceKeyError{DeviceKeyError::Kind::Broken, "пустой публичный ключ"});
  const std::string line = fmt::format("no-agent-forwarding,no-X11-forwarding,no-user-rc {}", public_line);
  const std::string d = "\"$HOME/.ssh\"", f = "\"$HOME/.ssh/authorized_keys\"";
  // grep -F on the quoted key body skips the append when that key is already present, so a rerun
  // adds no duplicate line; umask and the chmods give the directory mode 700 and the file mode
  // 600.
  return fmt::format(
      "set -e; umask 077; mkdir -p {0}; touch {1}; chmod 700 {0}; chmod 600 {1}; if ! grep -qF {2} {1}; then "
      "printf '%s\\n' {3} >> {1}; fi",
      d, f, shell_quote(fields[1]), shell_quote(line));
}

std::expected<void, InstallError> HealthStep::run(InstallContext& c, const LogSink& log) {
  auto out = run_command(kPlainLimit, *c.session, health_loop_script());
  if (!out) return std::unexpected(InstallError{InstallError::Kind::Ssh, {}, std::move(out.error())});
  const std::string& text = out->stdout_text;
  // The second check is needed because "UNHEALTHY" itself contains "HEALTHY", so the output of a
  // failed loop would pass the first check alone.
  if (text.find("HEALTHY") != std::string::npos && text.find("UNHEALTHY") == std::string::npos) {
    // The marker directory is removed only after a healthy answer, and failing to remove it fails
    // the step.
    auto rm = run_remote_shell(c.shell, fmt::format("rm -rf {}", shell_quote(kInstallMarkerDir)));
    if (!rm) return std::unexpected(std::move(rm.error()));
    log("agent is healthy");
    return {};
  }
  auto journal = run_remote_shell(c.shell, "journalctl -u quorvel-agent -n 20 --no-pager 2>&1 | tail -n 20");
  // The journal is best effort: if it cannot be read, the step still fails with HealthCheckFailed,
  // only without log lines; blank lines are dropped.
  if (journal) {
    std::string_view rest = journal->stdout_text;
    while (!rest.empty()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!trim_unicode_space(line).empty()) log(fmt::format("журнал агента: {}", line));
    }
  }
  return std::unexpected(InstallError{InstallError::Kind::HealthCheckFailed, {}, {}});
}

std::expected<void, InstallError> DeviceKeyStep::run(InstallContext& c, const LogSink& log) {
  auto script = install_device_key_script(*c.device_key);
  if (!script) return std::unexpected(InstallError{InstallError::Kind::DeviceKeyFailed, script.error().text(), {}});
  auto added = run_command(kPlainLimit, *c.session, *script);
  if (!added) return std::unexpected(InstallError{InstallError::Kind::Ssh, {}, std::move(added.error())});
  if (!added->exit_status || *added->exit_status != 0)
    return std::unexpected(InstallError{InstallError::Kind::CommandFailed, added->stderr_text, {}});
  log("device key added to authorized_keys");

  // A fresh connection that authenticates with the device key alone, pinned to the fingerprint
  // already trusted, shows that the key just added actually logs in.
  auto second = connect_and_authenticate(*c.ssh.settings, c.session->target(), c.trusted_fingerprint,
                                         device_key_auth(c.device_key));
  if (!second) {
    if (second.error().kind == SshError::Kind::AuthFailed)
      return std::unexpected(InstallError{InstallError::Kind::DeviceKeyRejected, {}, {}});
    return std::unexpected(InstallError{InstallError::Kind::Ssh, {}, std::move(second.error())});
  }
  Probe result = Probe::Blocked;
  // A tunnel that cannot be opened leaves result at Blocked, which is reported as the server
  // refusing port forwarding.
  if (auto tunnel = open_tunnel(*second, kAgentPort)) {
    result = probe_forward((*tunnel)->local_port());
    (*tunnel)->cancel();
  }
  disconnect(**second);
  if (result == Probe::Blocked) return std::unexpected(InstallError{InstallError::Kind::ForwardingBlocked, {}, {}});
  if (result == Probe::Unhealthy) return std::unexpected(InstallError{InstallError::Kind::HealthCheckFailed, {}, {}});
  log("key login and tunnel verified");
  return {};
}

}  // namespace qv
