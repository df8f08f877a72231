/*
 * Updates the agent on a stored server. It logs in with the stored device key, reads the server's
 * architecture with uname, fetches the matching agent build, and reaches the agent through a
 * tunnel to read the version it is running. When the build is newer, or carries no version, it
 * uploads the build and polls until the agent reports the build's version. The version found is
 * written into the server's record, and the record is answered as JSON.
 */
#include "commands/servers/update_agent.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "agent_client/agent_client.hpp"
#include "agent_client/server_error.hpp"
#include "command/opening.hpp"
#include "commands/command_errors.hpp"
#include "commands/servers/state.hpp"
#include "commands/servers/stored_server.hpp"
#include "installer/steps.hpp"
#include "release_channel/version.hpp"
#include "ssh/client.hpp"
#include "ssh/ssh_state.hpp"
#include "ssh/tunnel.hpp"
#include "state/dirs.hpp"

namespace qv {
namespace {

// Time limit given to run_command for the remote uname -m call.
constexpr std::chrono::seconds kUnameLimit{120};
constexpr std::uint16_t kAcceptedStatus = 202;
// 20 tries with 1.5 s pauses give the restarted agent about 30 seconds to come back, plus each
// health request's own deadlines.
constexpr int kWaitTries = 20;
constexpr std::chrono::milliseconds kTryPause{1500};

// The version a health answer reports: none for another status than 200 or a
// body without one.
std::expected<std::optional<std::string>, SshError> reported_version(std::uint16_t port, const SecretString& token,
                                                                     const AgentDeadlines& deadlines) {
  // Sends the health request through the tunnel's local port with an empty body; a transport
  // failure is passed up as the SSH error.
  auto reply = agent_request(port, health_request(port, token.view()).view(), {}, deadlines);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A status other than 200 gives an empty optional, not an error, so a caller polling a
  // restarting agent keeps trying.
  if (reply->status != 200) return std::optional<std::string>();
  return parse_agent_version(reply->body.view());
}

CommandError update_failed(std::string why) { return to_command_error(ServerError::update_failed(std::move(why))); }

// After an accepted upload: the version once the agent reports the manifest's
// (any version when the manifest names none), or none after the last try.
std::optional<std::string> wait_for_new_agent(std::uint16_t port, const SecretString& token,
                                              const std::string& expected, const AgentDeadlines& deadlines) {
  for (int attempt = 1; attempt <= kWaitTries; ++attempt) {
    // Sleeps before every probe, the first included, so the agent has time to restart after
    // accepting the upload; a failed or versionless probe just moves on to the next try.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kTryPause);
    auto version = reported_version(port, token, deadlines);
    // With an empty expected version, any reported version ends the wait; with expected "1.4.0"
    // while the agent still reports "1.3.9", the loop goes on.
    if (version && *version && (expected.empty() || **version == expected)) return **version;
  }
  return std::nullopt;
}

Answer server_update_agent(const Call& call) {
  auto ssh = call.state<SshState>("ssh");
  if (!ssh) return std::unexpected(ssh.error());
  auto opening = open_main_command<ServerState, std::string>(call, "servers", "serverId");
  if (!opening) return std::unexpected(opening.error());
  auto& [servers, server_id] = *opening;

  // login owns the session and the token; session below is a reference into it, so login must
  // outlive every use of session.
  auto login = log_in_to_stored_server(*servers, **ssh, server_id);
  if (!login) return reject(login.error());
  SshSession& session = *login->session;

  auto uname = run_command(kUnameLimit, session, "uname -m");
  if (!uname) return reject(to_command_error(uname.error()));
  auto arch = parse_server_arch(uname->stdout_text);
  if (!arch) return reject(to_command_error(arch.error()));

  std::optional<std::filesystem::path> data_dir;
  // Without an app data directory, the fetch gets no directory instead of failing.
  if (auto dir = app_data_dir()) data_dir = *dir;
  auto build = spawn_agent_fetch(*arch, data_dir);
  if (!build) return reject(build.error());

  // Forwards the agent's port over the login session; every later agent request goes to the
  // tunnel's local port.
  auto forward = open_tunnel(login->session, kAgentPort);
  if (!forward) return reject(to_command_error(forward.error()));
  const std::uint16_t port = (*forward)->local_port();
  const AgentDeadlines& deadlines = servers->agent_deadlines;

  auto running = reported_version(port, login->token, deadlines);
  if (!running) return reject(to_command_error(running.error()));
  auto version = agent_version_error(std::move(*running));
  if (!version) return reject(to_command_error(version.error()));

  std::string found = std::move(*version);
  const std::string& offered = build->version;
  // An empty build version always uploads; otherwise is_newer_version(offered, found) decides.
  // Without an upload, the running version is what gets recorded.
  if (offered.empty() || is_newer_version(offered, found)) {
    const std::string_view bytes(build->bytes.data(), build->bytes.size());
    // The request head carries the build's sha256 and its byte length; the raw bytes follow as the
    // body of the same request.
    auto head = agent_update_request(port, login->token.view(), build->sha256, bytes.size());
    auto reply = agent_request(port, head.view(), bytes, deadlines);
    if (!reply) return reject(to_command_error(reply.error()));
    // Any status other than 202, a 200 included, counts as a refused update, and the status goes
    // into the message.
    if (reply->status != kAcceptedStatus) {
      disconnect(session);
      return reject(update_failed(fmt::format("агент ответил {}", reply->status)));
    }
    auto updated = wait_for_new_agent(port, login->token, offered, deadlines);
    if (!updated) return reject(update_failed("агент не ответил после обновления"));
    found = std::move(*updated);
  }
  disconnect(session);

  // Copies the record taken at login and changes only agent_version before upserting it.
  ServerProfile record = login->record;
  record.agent_version = std::move(found);
  if (auto saved = record_server(*servers, record); !saved) return reject(saved.error());
  (*forward)->cancel();
  return server_profile_to_json(record);
}

}  // namespace

std::expected<AgentBinary, CommandError> spawn_agent_fetch(ServerArch arch,
                                                           const std::optional<std::filesystem::path>& data_dir) {
  // Any std::exception thrown by fetch_agent_binary becomes an update failure carrying its what().
  try {
    auto build = fetch_agent_binary(data_dir, arch);
    if (!build) return std::unexpected(to_command_error(build.error()));
    return std::move(*build);
  } catch (const std::exception& e) {
    return std::unexpected(update_failed(e.what()));
  }
}

void register_update_agent_command(CommandRegistry& registry) {
  registry.add("server_update_agent", CommandMode::Task, server_update_agent);
}

}  // namespace qv
