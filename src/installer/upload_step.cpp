/*
 * Puts the agent binary on the server. UploadStep asks for the machine type with uname -m and
 * fetches a matching binary. It sends the binary with sftp_upload_agent to a file in the login
 * directory, then, as root, checks its SHA-256 and installs it at kAgentBinaryPath.
 * sftp_upload_agent opens an sftp subsystem channel, resolves the home directory, writes in
 * pipelined chunks with coarse progress logging, and restricts the file to mode 600.
 */
#include <fmt/format.h>

#include "installer/agent_cache.hpp"
#include "installer/remote_shell.hpp"
#include "installer/sftp_client.hpp"
#include "installer/steps.hpp"
#include "release_channel/release_channel.hpp"

namespace qv {
namespace {

// The progress unit: 256 KiB, four of SftpClient's 64 KiB chunks.
constexpr std::size_t kPiece = 262144;

// The host name of an https address (no user part, no port).
std::string host_of(std::string_view url) {
  if (auto p = url.find("://"); p != std::string_view::npos) url.remove_prefix(p + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) return std::string(url.substr(0, url.find(']') + 1));
  return std::string(url.substr(0, url.find(':')));
}

InstallError upload_failed(std::string why) { return {InstallError::Kind::UploadFailed, std::move(why), {}}; }

}  // namespace

std::expected<std::string, InstallError> sftp_upload_agent(InstallContext& c, std::string_view bytes,
                                                           const LogSink& log) {
  auto channel = c.session->open_subsystem("sftp", Deadline::clock::now() + kPlainLimit);
  if (!channel) {
    SshError e = std::move(channel.error());
    // A live connection that refused the subsystem is an SFTP start failure.
    if (e.kind == SshError::Kind::Protocol && c.session->is_open()) e.detail = fmt::format("sftp: {}", e.detail);
    return std::unexpected(InstallError{InstallError::Kind::Ssh, {}, std::move(e)});
  }
  auto sftp = SftpClient::start(std::move(channel->stream));
  if (!sftp)
    return std::unexpected(
        InstallError{InstallError::Kind::Ssh, {}, SshError::protocol(fmt::format("sftp: {}", sftp.error()))});

  // "." resolves to the session's starting directory. Trailing slashes are cut, so a home of "/"
  // gives "/.quorvel-agent.upload".
  auto home = sftp->realpath(".");
  if (!home) return std::unexpected(upload_failed(home.error()));
  std::string_view dir = *home;
  while (dir.ends_with('/')) dir.remove_suffix(1);
  const std::string path = fmt::format("{}/{}", dir, kUploadName);

  // Truncation lets this run overwrite a file left by an earlier upload.
  auto handle = sftp->open_truncate(path);
  if (!handle) return std::unexpected(upload_failed(handle.error()));

  // Progress is reported per 256 KiB piece accepted, while many writes stay in flight.
  const std::size_t total = bytes.size();
  std::size_t pieces_done = 0, last_reported = 0;
  // A piece counts only once it is fully accepted, and a log line is written when the percentage
  // has risen by at least 20 since the last one. Example: a 2.5 MiB file has 10 pieces at 10, 20 …
  // 100%, and logs at 20, 40, 60, 80 and 100.
  auto on_acked = [&](std::size_t accepted) {
    while (pieces_done < total && std::min(pieces_done + kPiece, total) <= accepted) {
      pieces_done = std::min(pieces_done + kPiece, total);
      std::size_t percent = pieces_done * 100 / std::max<std::size_t>(total, 1);
      if (percent >= last_reported + 20) {
        last_reported = percent;
        log(fmt::format("отправлено {}% файла агента", percent));
      }
    }
  };
  auto data = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (auto w = sftp->write_all(*handle, data, on_acked); !w) return std::unexpected(upload_failed(w.error()));
  if (auto cl = sftp->close(*handle); !cl) return std::unexpected(upload_failed(cl.error()));

  // Runs as the login user through a plain command, not through run_remote_shell.
  auto chmod = run_command(kPlainLimit, *c.session, fmt::format("chmod 600 {}", shell_quote(path)));
  if (!chmod) return std::unexpected(InstallError{InstallError::Kind::Ssh, {}, std::move(chmod.error())});
  return path;
}

std::expected<void, InstallError> UploadStep::run(InstallContext& c, const LogSink& log) {
  auto uname = run_command(kPlainLimit, *c.session, "uname -m");
  if (!uname) return std::unexpected(InstallError{InstallError::Kind::Ssh, {}, std::move(uname.error())});
  auto arch = parse_server_arch(uname->stdout_text);
  if (!arch) return std::unexpected(std::move(arch.error()));
  log(fmt::format("скачиваем агента для {} с {}", target_key(*arch), host_of(agent_manifest_url())));

  // This step already runs on a task thread of its own, so the blocking fetch runs here.
  auto binary = fetch_agent_binary(c.data_dir, *arch);
  if (!binary) return std::unexpected(std::move(binary.error()));
  // An empty version, logged as a local binary below, leaves agent_version unchanged.
  if (!binary->version.empty()) c.agent_version.set(binary->version);
  log(fmt::format("agent {} {} · {} KB · sha256 {}", target_key(*arch),
                  binary->version.empty() ? std::string("локальный") : binary->version, binary->bytes.size() / 1024,
                  binary->sha256.substr(0, 16)));

  std::string_view bytes(reinterpret_cast<const char*>(binary->bytes.data()), binary->bytes.size());
  auto path = sftp_upload_agent(c, bytes, log);
  if (!path) return std::unexpected(std::move(path.error()));

  // Checks the hash as root before install, so a damaged upload is not installed. When the [
  // comparison fails the upload stays in place, because rm runs only after install.
  const std::string p = shell_quote(*path);
  auto installed = run_remote_shell(
      c.shell,
      fmt::format("mkdir -p {} && actual=$(sha256sum {} | cut -d' ' -f1) && [ \"$actual\" = {} ] && "
                  "install -D -o root -g root -m 0755 {} {} && rm -f {}",
                  shell_quote(kInstallMarkerDir), p, shell_quote(binary->sha256), p, shell_quote(kAgentBinaryPath), p));
  if (!installed) {
    // CommandFailed with an empty detail means nothing reached stderr, which in this chain is how
    // a failed [ comparison ends; any other failure keeps its own error.
    if (installed.error().kind == InstallError::Kind::CommandFailed && installed.error().detail.empty())
      return std::unexpected(InstallError{InstallError::Kind::ChecksumMismatch, {}, {}});
    return std::unexpected(std::move(installed.error()));
  }
  log(fmt::format("installed {}", kAgentBinaryPath));
  return {};
}

}  // namespace qv
