// The trust anchors of the test builds: the test release key, and the site and
// root certificates that the test in charge names in its environment.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "release_channel/trust_anchors.hpp"
#include "support/test_release_key.hpp"

namespace qv::trust {

std::string update_site() {
  const char* site = std::getenv("QV_TEST_UPDATE_SITE");
  return site ? site : "https://127.0.0.1:9";
}

std::string release_public_key() { return test::public_key_base64(test::kTestReleaseSeed); }

std::string root_certificates() {
  const char* path = std::getenv("QV_TEST_UPDATE_ROOTS");
  if (!path) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace qv::trust
