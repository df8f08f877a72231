// The release manifest's reader on any bytes.
#include <cstdint>
#include <string_view>

#include "release_channel/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)qv::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
