/*
 * Defines the server-side install steps and the texts they write. installer_steps lists the six
 * steps in a fixed order. SystemUserStep creates the service account and its directories;
 * ConfigStep writes the agent config and two systemd units through remote_write_file; ServiceStep
 * reloads systemd and restarts both services. Each remote command here goes through
 * run_remote_shell, so it runs as root, and a failure ends the step with that error. ConfigStep
 * also records in the context whether the config on the server carries the current token.
 */
#include <fmt/format.h>

#include "installer/remote_shell.hpp"
#include "installer/steps.hpp"

namespace qv {

// Values go between double quotes without escaping. The SSH port and login user come from the
// session's target, and the enum fields are written as their words.
std::string agent_config_text(const InstallContext& c) {
  return fmt::format(
      "# Создано Quorvel при установке агента.\n\n[listen]\nport = {}\n\n[auth]\ntoken_sha256 = \"{}\"\n"
      "password_argon2 = \"{}\"\n\n[server]\nssh_port = {}\nlogin_user = \"{}\"\n\n[appearance]\nstyle = \"{}\"\n"
      "brand = \"{}\"\ntheme = \"{}\"\nmotion = \"{}\"\nlanguage = \"{}\"\n",
      kAgentPort, c.token_sha256, c.password_argon2, c.session->target().port, c.session->target().user, word(c.style),
      word(c.brand), word(c.theme), word(c.motion), word(c.language));
}

// The agent runs as the service account under systemd sandboxing: ProtectSystem=strict makes the
// file system read-only apart from ReadWritePaths, and the leading - lets /srv/quorvel be missing.
std::string agent_unit_text() {
  return fmt::format(
      "[Unit]\nDescription=Quorvel agent\nAfter=network-online.target\nWants=network-online.target\n\n"
      "[Service]\nType=simple\nUser={0}\nGroup={0}\nEnvironment=QUORVEL_CONFIG={1}\nExecStart={2}\n"
      "Restart=always\nRestartSec=3\nNoNewPrivileges=yes\nProtectSystem=strict\nProtectHome=yes\nPrivateTmp=yes\n"
      "PrivateDevices=yes\nProtectKernelTunables=yes\nProtectKernelModules=yes\nProtectControlGroups=yes\n"
      "RestrictSUIDSGID=yes\nLockPersonality=yes\nReadWritePaths=/var/lib/quorvel /etc/quorvel -/srv/quorvel\n\n"
      "[Install]\nWantedBy=multi-user.target\n",
      kServiceAccount, kAgentConfigPath, kAgentBinaryPath);
}

// With no User= line the helper runs as root. It is the same binary started with --helper, and it
// gets a runtime directory created with mode 0750.
std::string helper_unit_text() {
  return fmt::format(
      "[Unit]\nDescription=Quorvel privileged helper\nAfter=network.target\n\n[Service]\nType=simple\n"
      "Environment=QUORVEL_CONFIG={}\nExecStart={} --helper\nRestart=always\nRestartSec=3\n"
      "RuntimeDirectory=quorvel\nRuntimeDirectoryMode=0750\nProtectHome=yes\nPrivateTmp=yes\nLockPersonality=yes\n"
      "RestrictSUIDSGID=yes\n\n[Install]\nWantedBy=multi-user.target\n",
      kAgentConfigPath, kAgentBinaryPath);
}

namespace {

// grep -x needs the whole line to match and -F treats it as fixed text. No match (exit status 1)
// and any failure to run both give false.
bool config_holds_token(const InstallContext& c) {
  const std::string line = fmt::format("token_sha256 = \"{}\"", c.token_sha256);
  return run_remote_shell(c.shell, fmt::format("grep -qxF {} {}", shell_quote(line), shell_quote(kAgentConfigPath)))
      .has_value();
}

}  // namespace

// The ; means the directories are made even when the id/useradd part fails, so only the install -d
// exit status decides the result. On a second run the existing user is kept and install -d applies
// the owner and mode again.
std::expected<void, InstallError> SystemUserStep::run(InstallContext& c, const LogSink& log) {
  auto r = run_remote_shell(
      c.shell, fmt::format("id -u {0} >/dev/null 2>&1 || useradd --system --home-dir /var/lib/quorvel "
                           "--no-create-home --shell /usr/sbin/nologin {0};          install -d -o {0} -g {0} -m 0750 "
                           "/var/lib/quorvel /etc/quorvel /srv/quorvel && install -d -o root -g root -m 0755 "
                           "/opt/quorvel",
                           kServiceAccount));
  if (!r) return std::unexpected(std::move(r.error()));
  log(fmt::format("user {} ready", kServiceAccount));
  return {};
}

std::expected<void, InstallError> ConfigStep::run(InstallContext& c, const LogSink& log) {
  // The config is readable by the service account (0640) but not by others; the units are
  // root-owned 0644.
  const struct {
    std::string_view path;
    std::string text;
    std::string_view owner, mode;
  } files[] = {{kAgentConfigPath, agent_config_text(c), kServiceAccount, "0640"},
               {kAgentUnitPath, agent_unit_text(), "root", "0644"},
               {kHelperUnitPath, helper_unit_text(), "root", "0644"}};
  for (const auto& f : files) {
    auto r = run_remote_shell(c.shell, remote_write_file(f.path, f.text, f.owner, f.mode));
    // A failed write may still have put the file in place (only its clean-up
    // failed, or the answer was lost): ask the server; no answer counts as not there.
    if (f.path == kAgentConfigPath) c.token_in_config = r.has_value() || config_holds_token(c);
    // The loop stops at the first failed write, and the files after it are left as they were.
    if (!r) return std::unexpected(std::move(r.error()));
  }
  log(fmt::format("wrote {} (style {}, brand {}), {}", kAgentConfigPath, word(c.style), word(c.brand), kAgentUnitPath));
  return {};
}

std::expected<void, InstallError> ServiceStep::run(InstallContext& c, const LogSink& log) {
  constexpr std::string_view helper = "quorvel-helper", agent = "quorvel-agent";
  // reset-failed follows a ; and has its errors hidden, so a unit it does not know does not stop
  // the chain. The rest is joined by &&, so a failing enable or restart ends it. The helper is
  // started before the agent.
  auto r =
      run_remote_shell(c.shell, fmt::format("systemctl daemon-reload &&                      "
                                            "systemctl reset-failed {0} {1} 2>/dev/null;                      "
                                            "systemctl enable {0} && systemctl restart {0} &&                      "
                                            "systemctl enable {1} && systemctl restart {1}",
                                            helper, agent));
  if (!r) return std::unexpected(std::move(r.error()));
  log(fmt::format("systemctl enable --now {}, {}", helper, agent));
  return {};
}

// ConfigStep writes the units before ServiceStep starts them, and SystemUserStep creates the
// account that owns the config before ConfigStep writes it.
std::vector<std::unique_ptr<InstallStep>> installer_steps() {
  std::vector<std::unique_ptr<InstallStep>> steps;
  steps.push_back(std::make_unique<UploadStep>());
  steps.push_back(std::make_unique<SystemUserStep>());
  steps.push_back(std::make_unique<ConfigStep>());
  steps.push_back(std::make_unique<ServiceStep>());
  steps.push_back(std::make_unique<HealthStep>());
  steps.push_back(std::make_unique<DeviceKeyStep>());
  return steps;
}

}  // namespace qv
