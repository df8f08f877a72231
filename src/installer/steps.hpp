/*
 * Declares the install steps and the names they share: the service account, the paths of the agent
 * binary, config and systemd units, and the agent's port. Each step class is an InstallStep with a
 * fixed id and a run that works on the shared InstallContext and reports through the LogSink.
 * installer_steps returns them in order.
 */
#pragma once
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "installer/install_frame.hpp"

namespace qv {

inline constexpr std::string_view kServiceAccount = "quorvel";
inline constexpr std::string_view kAgentBinaryPath = "/opt/quorvel/quorvel-agent";
inline constexpr std::string_view kAgentConfigPath = "/etc/quorvel/agent.toml";
inline constexpr std::string_view kAgentUnitPath = "/etc/systemd/system/quorvel-agent.service";
inline constexpr std::string_view kHelperUnitPath = "/etc/systemd/system/quorvel-helper.service";
// UploadStep creates this directory as root before installing the binary.
inline constexpr std::string_view kInstallMarkerDir = "/var/lib/quorvel/install";
// Placed in the login directory that SFTP resolves for "." and removed once the binary is
// installed.
inline constexpr std::string_view kUploadName = ".quorvel-agent.upload";
// Written into the agent config as the [listen] port.
inline constexpr std::uint16_t kAgentPort = 7447;

// The texts the config step writes.
std::string agent_config_text(const InstallContext& context);
// Both unit texts embed kServiceAccount or kAgentConfigPath and kAgentBinaryPath, so changing
// those constants changes the units as well.
std::string agent_unit_text();
std::string helper_unit_text();

// Sends `bytes` over SFTP to "<login directory>/.quorvel-agent.upload" and
// answers that path.
// any thread (blocks)
std::expected<std::string, InstallError> sftp_upload_agent(InstallContext& context, std::string_view bytes,
                                                           const LogSink& log);

// The script, run as the login user, that adds this computer's key to
// authorized_keys once.
std::expected<std::string, DeviceKeyError> install_device_key_script(const DeviceKey& key);

// Fetches the agent for the server's architecture, uploads it by SFTP and installs it after a
// checksum check.
class UploadStep final : public InstallStep {
 public:
  std::string_view id() const override { return "upload"; }
  std::expected<void, InstallError> run(InstallContext& context, const LogSink& log) override;
};
class SystemUserStep final : public InstallStep {
 public:
  std::string_view id() const override { return "systemUser"; }
  std::expected<void, InstallError> run(InstallContext& context, const LogSink& log) override;
};
class ConfigStep final : public InstallStep {
 public:
  std::string_view id() const override { return "config"; }
  std::expected<void, InstallError> run(InstallContext& context, const LogSink& log) override;
};
class ServiceStep final : public InstallStep {
 public:
  std::string_view id() const override { return "service"; }
  std::expected<void, InstallError> run(InstallContext& context, const LogSink& log) override;
};
class HealthStep final : public InstallStep {
 public:
  std::string_view id() const override { return "health"; }
  std::expected<void, InstallError> run(InstallContext& context, const LogSink& log) override;
};
class DeviceKeyStep final : public InstallStep {
 public:
  std::string_view id() const override { return "deviceKey"; }
  std::expected<void, InstallError> run(InstallContext& context, const LogSink& log) override;
};

// The six steps in their fixed order.
std::vector<std::unique_ptr<InstallStep>> installer_steps();

}  // namespace qv
