// The detached signature text on any bytes, over a fixed manifest, with the
// test release key.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "release_channel/signature.hpp"
#include "support/test_release_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string manifest = R"({"version": "1.0.0", "binaries": {}})";
  static const std::string key = qv::test::public_key_base64(qv::test::kTestReleaseSeed);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto verified = qv::verify_manifest_signature(manifest, text, key);
  if (!verified) (void)verified.error().message();
  // Nothing but the test key's own signature may pass.
  if (verified && qv::verify_manifest_signature(manifest, text, qv::test::public_key_base64(qv::test::kOtherSeed)))
    std::abort();
  return 0;
}
