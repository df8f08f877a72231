#include "installer/install_error.hpp"

#include <fmt/format.h>

namespace qv {

std::string InstallError::text() const {
  switch (kind) {
    case Kind::Ssh: return ssh.text();
    case Kind::UnsupportedArch: return fmt::format("архитектура сервера не поддерживается: {}", detail);
    case Kind::AgentDownload: return fmt::format("не удалось получить агента с сайта: {}", detail);
    case Kind::ChecksumMismatch: return "файл агента повреждён при передаче";
    case Kind::SudoPasswordRequired: return "для sudo нужен пароль, а вход выполнен по ключу";
    case Kind::CommandFailed: return fmt::format("команда на сервере завершилась с ошибкой: {}", detail);
    case Kind::HealthCheckFailed: return "агент не ответил после запуска";
    case Kind::UploadFailed: return fmt::format("ошибка передачи файла: {}", detail);
    case Kind::DeviceKeyFailed: return fmt::format("не удалось подготовить ключ этого компьютера: {}", detail);
    case Kind::DeviceKeyRejected: return "сервер не принял ключ этого компьютера";
    case Kind::ForwardingBlocked: return "сервер запрещает проброс портов, туннель к агенту не открылся";
  }
  return {};
}

CommandError install_error_code(InstallError e) {
  static constexpr const char* codes[] = {
      nullptr, "INSTALL_UNSUPPORTED_ARCH", "INSTALL_AGENT_DOWNLOAD_FAILED", "INSTALL_CHECKSUM_MISMATCH",
      "INSTALL_SUDO_PASSWORD_REQUIRED", "INSTALL_COMMAND_FAILED", "INSTALL_HEALTH_CHECK_FAILED",
      "INSTALL_UPLOAD_FAILED", "INSTALL_DEVICE_KEY_FAILED", "INSTALL_DEVICE_KEY_REJECTED", "INSTALL_FORWARDING_BLOCKED"};
  if (e.kind == InstallError::Kind::Ssh) return ssh_error_to_command_error(std::move(e.ssh));
  return {codes[static_cast<int>(e.kind)], e.text()};
}

}  // namespace qv
