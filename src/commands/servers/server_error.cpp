/*
 * Maps each ServerError kind to a stable code string and a Russian message for the user, and packs
 * both into a CommandError. The WindowFailed, UpdateFailed, Recovery and ForgetFailed kinds put
 * `detail` into their message; the others ignore it.
 */
#include "commands/servers/server_error.hpp"

#include <fmt/format.h>

namespace qv {

const char* ServerError::code() const {
  switch (kind) {
    case Kind::NotFound: return "SERVER_NOT_FOUND";
    case Kind::TokenMissing: return "SERVER_TOKEN_MISSING";
    case Kind::WindowFailed: return "SERVER_WINDOW_FAILED";
    case Kind::UpdateFailed: return "SERVER_UPDATE_FAILED";
    case Kind::Recovery: return "RECOVERY_FAILED";
    case Kind::AgentSilent: return "SERVER_AGENT_SILENT";
    case Kind::TokenRejected: return "SERVER_TOKEN_REJECTED";
    case Kind::AgentTooOld: return "SERVER_AGENT_TOO_OLD";
    case Kind::ForgetFailed: return "SERVER_FORGET_FAILED";
  }
  // Reached only for a kind value outside the enumerators; the code then falls back to the
  // agent-silent one.
  return "SERVER_AGENT_SILENT";
}

std::string ServerError::text() const {
  switch (kind) {
    case Kind::NotFound: return "сервер не найден в списке";
    case Kind::TokenMissing:
      return "для этого сервера нет токена доступа: подключитесь заново и введите код восстановления";
    case Kind::WindowFailed: return fmt::format("не удалось открыть окно сервера: {}", detail);
    case Kind::UpdateFailed: return fmt::format("не удалось обновить агента: {}", detail);
    case Kind::Recovery: return fmt::format("пароль сервера не подошёл: {}", detail);
    case Kind::AgentSilent: return "агент на сервере не отвечает";
    case Kind::TokenRejected: return "агент не принял ключ этого устройства";
    case Kind::AgentTooOld: return "агент на сервере слишком старый: обновите его и откройте сервер заново";
    case Kind::ForgetFailed: return fmt::format("не удалось забыть открытый сервер: {}", detail);
  }
  // An unknown kind gives an empty message, while code() still gives a code.
  return {};
}

// A NotFound error, for example, becomes the code "SERVER_NOT_FOUND" with its fixed message.
CommandError server_error_to_command_error(ServerError e) { return CommandError{e.code(), e.text()}; }

}  // namespace qv
