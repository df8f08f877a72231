#include "state/errors.hpp"

#include <fmt/format.h>

#include "state/file_helpers.hpp"

namespace qv {

namespace {

constexpr const char* ssh_code(SshError::Kind k) {
  switch (k) {
    case SshError::Kind::InvalidTarget: return "SSH_INVALID_TARGET";
    case SshError::Kind::Unreachable: return "SSH_UNREACHABLE";
    case SshError::Kind::Timeout: return "SSH_TIMEOUT";
    case SshError::Kind::HostNotTrusted: return "SSH_HOST_NOT_TRUSTED";
    case SshError::Kind::HostKeyMismatch: return "SSH_HOST_KEY_MISMATCH";
    case SshError::Kind::AuthFailed: return "SSH_AUTH_FAILED";
    case SshError::Kind::KeyFile: return "SSH_KEY_FILE";
    case SshError::Kind::SessionNotFound: return "SSH_SESSION_NOT_FOUND";
    case SshError::Kind::Protocol: return "SSH_PROTOCOL";
  }
  return "SSH_PROTOCOL";
}

constexpr const char* device_key_code(DeviceKeyError::Kind k) {
  switch (k) {
    case DeviceKeyError::Kind::Unavailable: return "SECRET_STORE_UNAVAILABLE";
    case DeviceKeyError::Kind::Access: return "SECRET_STORE_ACCESS";
    case DeviceKeyError::Kind::Broken: return "DEVICE_KEY_BROKEN";
    case DeviceKeyError::Kind::Random: return "DEVICE_KEY_RANDOM";
  }
  return "DEVICE_KEY_BROKEN";
}

}  // namespace

std::string SshError::text() const {
  switch (kind) {
    case Kind::InvalidTarget: return fmt::format("неверное поле подключения: {}", detail);
    case Kind::Unreachable: return fmt::format("сервер недоступен: {}", detail);
    case Kind::Timeout: return "сервер не ответил вовремя";
    case Kind::HostNotTrusted: return "сервер ещё не подтверждён пользователем";
    case Kind::HostKeyMismatch: return fmt::format("ключ сервера изменился: ожидался {}, получен {}", expected, actual);
    case Kind::AuthFailed: return "неверный логин, пароль или ключ";
    case Kind::KeyFile: return fmt::format("не удалось прочитать ключ: {}", detail);
    case Kind::SessionNotFound: return "сессия не найдена или закрыта";
    case Kind::Protocol: return fmt::format("ошибка SSH: {}", detail);
  }
  return {};
}

std::string SshError::debug() const {
  switch (kind) {
    case Kind::InvalidTarget: return fmt::format("InvalidTarget({})", debug_quoted(detail));
    case Kind::Unreachable: return fmt::format("Unreachable({})", debug_quoted(detail));
    case Kind::Timeout: return "Timeout";
    case Kind::HostNotTrusted: return "HostNotTrusted";
    case Kind::HostKeyMismatch: return fmt::format("HostKeyMismatch {{ expected: {}, actual: {} }}", debug_quoted(expected), debug_quoted(actual));
    case Kind::AuthFailed: return "AuthFailed";
    case Kind::KeyFile: return fmt::format("KeyFile({})", debug_quoted(detail));
    case Kind::SessionNotFound: return "SessionNotFound";
    case Kind::Protocol: return fmt::format("Protocol({})", debug_quoted(detail));
  }
  return {};
}

std::string SecretError::text() const {
  return kind == Kind::Unavailable ? fmt::format("хранилище секретов недоступно: {}", detail)
                                   : fmt::format("не удалось прочитать или записать секрет: {}", detail);
}

std::string DeviceKeyError::text() const {
  switch (kind) {
    case Kind::Unavailable: return fmt::format("хранилище секретов недоступно: {}", detail);
    case Kind::Access: return fmt::format("не удалось прочитать или записать секрет: {}", detail);
    case Kind::Broken: return fmt::format("не удалось создать или прочитать ключ устройства: {}", detail);
    case Kind::Random: return fmt::format("не удалось получить случайные данные: {}", detail);
  }
  return {};
}

CommandError ssh_error_to_command_error(SshError e) { return {ssh_code(e.kind), e.text()}; }

CommandError device_key_error_to_command_error(DeviceKeyError e) { return {device_key_code(e.kind), e.text()}; }

CommandError device_key_error_to_command_error(SecretError e) {
  return device_key_error_to_command_error(DeviceKeyError::from(e));
}

}  // namespace qv
