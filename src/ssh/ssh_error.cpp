/*
 * Renders an SshError in two ways. text gives the Russian sentence shown to the user, with detail
 * or both fingerprints where the kind carries them. debug gives the variant name with its payload
 * passed through debug_quoted.
 */
#include "ssh/ssh_error.hpp"

#include <fmt/format.h>

#include "state/file_helpers.hpp"

namespace qv {

std::string SshError::text() const {
  switch (kind) {
    case Kind::InvalidTarget: return fmt::format("неверное поле подключения: {}", detail);
    case Kind::Unreachable: return fmt::format("сервер недоступен: {}", detail);
    // Kinds without a payload ignore detail, even when it is set.
    case Kind::Timeout: return "сервер не ответил вовремя";
    case Kind::HostNotTrusted: return "сервер ещё не подтверждён пользователем";
    case Kind::HostKeyMismatch: return fmt::format("ключ сервера изменился: ожидался {}, получен {}", expected, actual);
    case Kind::AuthFailed: return "неверный логин, пароль или ключ";
    case Kind::KeyFile: return fmt::format("не удалось прочитать ключ: {}", detail);
    case Kind::SessionNotFound: return "сессия не найдена или закрыта";
    case Kind::Protocol: return fmt::format("ошибка SSH: {}", detail);
  }
  // This is reached only for a kind value outside the enumerators, and the result is then an empty
  // string.
  return {};
}

std::string SshError::debug() const {
  switch (kind) {
    case Kind::InvalidTarget: return fmt::format("InvalidTarget({})", debug_quoted(detail));
    case Kind::Unreachable: return fmt::format("Unreachable({})", debug_quoted(detail));
    case Kind::Timeout: return "Timeout";
    case Kind::HostNotTrusted: return "HostNotTrusted";
    case Kind::HostKeyMismatch:
      // Doubled braces are fmt's escape for literal braces, so this prints the text
      // HostKeyMismatch { expected: …, actual: … }.
      return fmt::format("HostKeyMismatch {{ expected: {}, actual: {} }}", debug_quoted(expected),
                         debug_quoted(actual));
    case Kind::AuthFailed: return "AuthFailed";
    case Kind::KeyFile: return fmt::format("KeyFile({})", debug_quoted(detail));
    case Kind::SessionNotFound: return "SessionNotFound";
    case Kind::Protocol: return fmt::format("Protocol({})", debug_quoted(detail));
  }
  return {};
}

}  // namespace qv
