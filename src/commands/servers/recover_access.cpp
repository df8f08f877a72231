/*
 * Restores access to a server over an already open SSH session. It installs the device key through
 * the session, forwards a local port to the agent and posts the password to the recover endpoint.
 * The returned token is checked, stored under the server's id, and the server profile is recorded.
 * The password is held in SecretString buffers, and the JSON copies holding it are wiped after
 * use.
 */
#include "commands/servers/recover_access.hpp"

#include <chrono>
#include <ostream>
#include <streambuf>

#include <fmt/format.h>

#include "agent_client/agent_client.hpp"
#include "agent_client/server_error.hpp"
#include "base/utf8.hpp"
#include "commands/command_errors.hpp"
#include "commands/servers/state.hpp"
#include "commands/servers/stored_server.hpp"
#include "installer/steps.hpp"
#include "json/record.hpp"
#include "json/strict_reader.hpp"
#include "json/wipe.hpp"
#include "ssh/client.hpp"
#include "ssh/ssh_state.hpp"
#include "ssh/tunnel.hpp"
#include "state/device_key.hpp"
#include "state/dirs.hpp"

namespace qv {
namespace {

constexpr std::chrono::seconds kScriptLimit{120};
constexpr std::size_t kMaxTokenBytes = 512;

// Lets the JSON writer escape straight into a secret buffer.
class SecretSink final : public std::streambuf {
 public:
  explicit SecretSink(SecretString& out) : out_(out) {}

 protected:
  // No put area is ever set, so each single character the stream writes arrives here. EOF is
  // acknowledged without writing anything.
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    out_.append(std::string_view(&ch, 1));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    out_.append(std::string_view(s, static_cast<std::size_t>(n)));
    return n;
  }

 private:
  SecretString& out_;
};

CommandError recovery_failed(std::string why) { return to_command_error(ServerError::recovery(std::move(why))); }

Answer server_recover_access(const Call& call) {
  auto ssh = call.state<SshState>("ssh");
  if (!ssh) return std::unexpected(ssh.error());
  auto servers = call.state<ServerState>("servers");
  if (!servers) return std::unexpected(servers.error());
  auto session_id = call.arg<std::string>("sessionId");
  if (!session_id) return std::unexpected(session_id.error());
  // The password is read by hand rather than through arg, so that its text is copied only into a
  // SecretString.
  auto pw = call.args().find("password");
  if (pw == call.args().end())
    return std::unexpected(Json("command server_recover_access missing required key password"));
  if (!pw->is_string()) return std::unexpected(call.argument_error("password", "expected a string"));
  const SecretString password(pw->get_ref<const std::string&>());

  // The main-window guard runs after every argument is read, which keeps the same rejection order
  // as open_main_command.
  if (auto g = require_main_window(call.window()); !g) return reject(g.error());
  auto entry = (*ssh)->sessions->get(*session_id);
  if (!entry) return reject(to_command_error(entry.error()));
  std::shared_ptr<SshSession> session = (*entry)->session;
  // The session is kept through its own pointer, and the entry handle is released before the
  // blocking steps that follow.
  entry->reset();

  SecretStore& secrets = *(*servers)->secrets;
  auto key = load_or_create_device_key(secrets, device_key_comment());
  if (!key) return reject(to_command_error(key.error()));
  auto script = install_device_key_script(**key);
  if (!script) return reject(to_command_error(script.error()));
  auto added = run_command(kScriptLimit, *session, *script);
  if (!added) return reject(to_command_error(added.error()));
  // A missing exit status counts as failure just like a nonzero one. The script's trimmed stderr
  // becomes the recovery error text.
  if (!added->exit_status || *added->exit_status != 0)
    return reject(recovery_failed(std::string(trim_unicode_space(added->stderr_text))));

  auto forward = open_tunnel(session, kAgentPort);
  if (!forward) return reject(to_command_error(forward.error()));
  const std::uint16_t port = (*forward)->local_port();
  const SecretString body = recover_request_body(password);
  auto reply = agent_request(port, recover_request_head(port, body.size()), body.view(), (*servers)->agent_deadlines);
  if (!reply) return reject(to_command_error(reply.error()));
  // Any status other than 200 rejects with the code from the agent's reply body, or
  // SERVER_PASSWORD_WRONG when the body gives none.
  if (reply->status != 200) return reject(recovery_failed(recover_error_code(reply->body.view())));
  auto token = read_recovered_token(reply->body.view());
  if (!token) return reject(recovery_failed(std::move(token.error())));
  if (!acceptable_agent_token(token->view())) return reject(recovery_failed("агент прислал токен недопустимого вида"));

  const SshTarget target = session->target();
  ServerProfile record{known_host_key(target), target, seconds_since_epoch_now(), kAppVersion};
  if (auto stored = secrets.set(fmt::format("agent-token:{}", record.id), *token); !stored)
    return reject(to_command_error(stored.error()));
  if (auto saved = record_server(**servers, record); !saved) return reject(saved.error());
  (*forward)->cancel();
  return server_profile_to_json(record);
}

}  // namespace

std::string recover_request_head(std::uint16_t local_port, std::size_t body_length) {
  return fmt::format(
      "POST /api/v1/recover HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\nContent-Length: "
      "{}\r\nConnection: close\r\n\r\n",
      local_port, body_length);
}

SecretString recover_request_body(const SecretString& password) {
  SecretString out;
  out.assign("{\"password\":");
  Json text(password.view());
  {
    SecretSink sink(out);
    std::ostream stream(&sink);
    // Streaming the Json value writes the password as a quoted, escaped JSON string through
    // SecretSink into out. The temporary Json copy is wiped right after.
    stream << text;
  }
  json::wipe_strings(text);
  out.append("}");
  return out;
}

std::string recover_error_code(std::string_view body) {
  auto doc = json::parse_strict(body);
  if (doc && doc->is_object())
    if (auto it = doc->find("code"); it != doc->end() && it->is_string()) return it->get<std::string>();
  // A body that is not JSON, is not an object, or has no string "code" reads as a wrong password.
  return "SERVER_PASSWORD_WRONG";
}

std::expected<SecretString, std::string> read_recovered_token(std::string_view body) {
  json::ReadOptions options;
  options.scrub = true;
  auto doc = json::parse_strict(body, options);
  if (!doc) return std::unexpected(doc.error().text());
  std::expected<SecretString, std::string> out = std::unexpected(std::string());
  json::RecordReader reader(*doc, {}, "struct RecoveredToken", 1);
  if (const Json* token = reader.nested(0, "token")) {
    if (token->is_string()) out = SecretString(token->get_ref<const std::string&>());
    else reader.fail({json::invalid_type(*token, "a string"), reader.path_of(0, "token")});
  }
  // A fault recorded by the reader, including a token that is not a string, replaces any result
  // with an error text located in the body. The parsed document is wiped on every path after a
  // successful parse.
  if (const auto& fault = reader.fault())
    out = std::unexpected(json::fault_at(body, fault->path, fault->message).text());
  json::wipe_strings(*doc);
  return out;
}

bool acceptable_agent_token(std::string_view token) {
  // Accepted tokens are 1 to 512 bytes of printable ASCII without spaces, from '!' (0x21) to '~'
  // (0x7E). A token ending in a newline, for example, is refused.
  if (token.empty() || token.size() > kMaxTokenBytes) return false;
  for (unsigned char c : token)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

void register_recover_access_command(CommandRegistry& registry) {
  registry.add("server_recover_access", CommandMode::Task, server_recover_access);
}

}  // namespace qv
