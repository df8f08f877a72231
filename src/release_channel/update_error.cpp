/*
 * Turns an UpdateError into its user-facing sentence, one per kind, with detail inserted into each
 * except ChecksumMismatch. A kind value outside the enumerators gives an empty string.
 */
#include "release_channel/update_error.hpp"

#include <fmt/format.h>

namespace qv {

std::string UpdateError::message() const {
  switch (kind) {
    case Kind::Unreachable: return fmt::format("сайт обновлений недоступен: {}", detail);
    case Kind::Corrupted: return fmt::format("манифест обновлений повреждён: {}", detail);
    case Kind::NoBuild: return fmt::format("для архитектуры {} обновления нет", detail);
    case Kind::ChecksumMismatch: return "файл обновления не совпал с контрольной суммой";
    case Kind::BadSignature: return fmt::format("подпись обновления не подходит: {}", detail);
  }
  return {};
}

}  // namespace qv
