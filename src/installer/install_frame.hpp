#pragma once
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "command/command_error.hpp"
#include "installer/install_error.hpp"
#include "json/json.hpp"
#include "ssh/session.hpp"
#include "ssh/ssh_state.hpp"
#include "state/appearance_values.hpp"
#include "state/device_key.hpp"
#include "state/secret.hpp"

namespace qv {

// Takes one line of a step's log and sends it as a "log" event.
using LogSink = std::function<void(const std::string&)>;

// What run_remote_shell needs to run a text as root on the server.
struct PrivilegedShell {
  std::optional<SecretString> login_password;  // absent after a key login
  std::shared_ptr<SshSession> session;
  bool root = false;  // the login user is exactly "root"
};

// The agent version the upload step installed; the command reads it after the last step.
class AgentVersionSlot {
 public:
  void set(std::string v) {
    std::lock_guard lock(mutex_);
    version_ = std::move(v);
  }
  std::string get() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

 private:
  mutable std::mutex mutex_;
  std::string version_;
};

// Everything the steps share; built before the first step, dropped after the last.
struct InstallContext {
  std::string trusted_fingerprint;
  std::string token_sha256;
  std::string password_argon2;
  PrivilegedShell shell;
  std::optional<std::filesystem::path> data_dir;
  std::shared_ptr<SshSession> session;
  std::shared_ptr<const DeviceKey> device_key;
  SshState ssh;
  AgentVersionSlot agent_version;
  // Set by the config step once the server's agent.toml holds token_sha256: from
  // then on only the new token opens the agent, so a later failure must keep it.
  bool token_in_config = false;
  Style style = Style::Glass;
  Brand brand = Brand::Toffee;
  Theme theme = Theme::System;
  Motion motion = Motion::System;
  Language language = Language::Ru;
};

// One installation step. Steps block; the command runs them one after another.
class InstallStep {
 public:
  virtual ~InstallStep() = default;
  virtual std::string_view id() const = 0;
  // any thread (blocks)
  virtual std::expected<void, InstallError> run(InstallContext& context, const LogSink& log) = 0;
};

// The progress messages of one installation, "kind" first.
Json step_started_event(std::string_view step_id);
Json step_finished_event(std::string_view step_id);
Json step_failed_event(std::string_view step_id, const CommandError& error);
Json log_event(std::string_view line);
Json completed_event();

// The output of "uname -m" as a processor family.
std::expected<ServerArch, InstallError> parse_server_arch(std::string_view text);

}  // namespace qv
