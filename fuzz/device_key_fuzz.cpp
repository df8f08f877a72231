// The device key's stored text on any bytes: the OpenSSH private-key layout
// check and the import that follows it.
#include <cstdint>
#include <string_view>

#include "state/device_key.hpp"
#include "state/openssh_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qv::openssh::read_layout(text);
  (void)qv::read_device_key(qv::SecretString(text));
  return 0;
}
