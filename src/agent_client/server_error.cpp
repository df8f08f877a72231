/*
 * Gives the Russian display text for the server commands' errors and for the server list file's
 * errors. Kinds that carry a detail put it after a fixed prefix; the other kinds are fixed
 * sentences.
 */
#include "agent_client/server_error.hpp"

#include <fmt/format.h>

#include "state/file_helpers.hpp"

namespace qv {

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
  // Reached only when kind holds a value outside the listed enumerators; the text is then empty.
  return {};
}

std::string ServersStoreError::text() const {
  // Any kind other than Io is treated as Format and shows the stored reader or writer text.
  if (kind == Kind::Io) return "не удалось прочитать или записать список серверов: " + io_error_text(io);
  return "список серверов повреждён: " + format;
}

}  // namespace qv
