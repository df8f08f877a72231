/*
 * Builds the user-facing Russian messages for secret-store and device-key errors from each kind
 * and its detail.
 */
#include "state/errors.hpp"

#include <fmt/format.h>

namespace qv {

std::string SecretError::text() const {
  return kind == Kind::Unavailable ? fmt::format("хранилище секретов недоступно: {}", detail)
                                   : fmt::format("не удалось прочитать или записать секрет: {}", detail);
}

std::string DeviceKeyError::text() const {
  switch (kind) {
    // Unavailable and Access repeat SecretError's texts, so an error passed through
    // DeviceKeyError::from reads the same.
    case Kind::Unavailable: return fmt::format("хранилище секретов недоступно: {}", detail);
    case Kind::Access: return fmt::format("не удалось прочитать или записать секрет: {}", detail);
    case Kind::Broken: return fmt::format("не удалось создать или прочитать ключ устройства: {}", detail);
    case Kind::Random: return fmt::format("не удалось получить случайные данные: {}", detail);
  }
  return {};
}

}  // namespace qv
