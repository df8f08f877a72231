// The strict JSON reader on any bytes; what it accepts must read back the same
// from its compact form, under both duplicate-member rules.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/strict_reader.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (auto duplicates : {qv::json::Duplicates::Reject, qv::json::Duplicates::LastWins}) {
    auto value = qv::json::parse_strict(bytes, {duplicates});
    if (!value) {
      (void)value.error().text();
      continue;
    }
    auto again = qv::json::parse_strict(qv::json::to_compact(*value));
    if (!again || *again != *value) std::abort();
    (void)qv::json::to_pretty(*value);
  }
  return 0;
}
