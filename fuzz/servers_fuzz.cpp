// "servers.json" on any bytes; what it accepts must survive a rewrite.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/servers/store.hpp"
#include "json/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Any bytes the reader refuses end the run; only an accepted list is rewritten.
  auto servers = qv::parse_servers(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!servers) return 0;
  qv::Json list = qv::Json::array();
  // Each profile goes back through the store's profile writer, and the list is reread from pretty
  // JSON; a refused rewrite or a changed list aborts.
  for (const auto& p : *servers) list.push_back(qv::server_profile_to_json(p));
  auto again = qv::parse_servers(qv::json::to_pretty(list));
  if (!again || *again != *servers) std::abort();
  return 0;
}
