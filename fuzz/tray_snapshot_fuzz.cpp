// The tray menu's snapshot reader on any text. The page's menu is stored in
// its canonical form and read back at the next start: the canonical form of
// any JSON must be writable, and that of an accepted snapshot accepted again
// and unchanged by another pass.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/tray/snapshot.hpp"
#include "json/strict_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = qv::json::parse_strict(text);
  if (!value) return 0;
  const std::string canonical = qv::app::canonical_json(*value);
  auto snapshot = qv::app::parse_tray_snapshot(text);
  if (!snapshot) return 0;
  if (!qv::app::parse_tray_snapshot(canonical)) std::abort();
  auto stored = qv::json::parse_strict(canonical);
  if (!stored || qv::app::canonical_json(*stored) != canonical) std::abort();
  return 0;
}
