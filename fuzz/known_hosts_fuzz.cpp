// "known_hosts.json" on any bytes; what it accepts must survive a rewrite.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ssh/known_hosts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto file = qv::parse_known_hosts(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!file) return 0;
  auto again = qv::parse_known_hosts(qv::serialize_known_hosts(*file));
  if (!again || again->hosts != file->hosts) std::abort();
  return 0;
}
