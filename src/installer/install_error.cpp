/*
 * Turns each installer failure kind into the Russian message shown to the user, inserting detail
 * where the kind carries one.
 */
#include "installer/install_error.hpp"

#include <fmt/format.h>

namespace qv {

std::string InstallError::text() const {
  switch (kind) {
    // Ssh failures reuse the SSH error's own text; every other kind ignores the ssh member.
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
  // Reached only for a value outside the listed kinds, and then the message is empty.
  return {};
}

}  // namespace qv
