// "history.json" on any bytes, read as at start (the file itself is read whole
// and capped before this); a history that passes must read back unchanged from
// the form it is stored in.
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string_view>

#include "json/strict_reader.hpp"
#include "notification_cards/document.hpp"

namespace nc = qv::notification_cards;

namespace {

std::expected<nc::Document, nc::NoticeError> read(std::string_view bytes) {
  auto parsed = qv::json::parse_strict(bytes);
  if (!parsed) return std::unexpected(nc::NoticeError::InvalidHistory);
  auto document = nc::read_document(*parsed);
  if (!document) return document;
  if (auto ok = nc::validate_document(*document); !ok) return std::unexpected(ok.error());
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return 0;
  (void)nc::document_json(*document);
  auto again = read(nc::encode_document(*document));
  if (!again || *again != *document) std::abort();
  return 0;
}
